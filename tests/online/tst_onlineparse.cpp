// The readers of the server's reply texts, the model table and the names the
// online update builds. The reply readers get their bytes in a heap block of
// exactly the received size, so a read past its end is caught by the
// sanitizer build.
#include "online/curlfetch.h"
#include "online/ftpreply.h"
#include "online/serverlayout.h"

#include <QtTest>

#include <vector>

namespace {
// Runs a reader over a copy of `text` that ends where the text ends.
template <typename Reader> auto readExact(const QByteArray& text, Reader reader)
{
    const std::vector<char> bytes(text.begin(), text.end());
    return reader(bytes.data(), bytes.data() + bytes.size());
}
} // namespace

class OnlineParseTest : public QObject {
    Q_OBJECT

private slots:
    void replyCode_data();
    void replyCode();
    void passivePort_data();
    void passivePort();
    void sizeValue_data();
    void sizeValue();
    void carriedCompletion_data();
    void carriedCompletion();
    void modelTable_data();
    void modelTable();
    void versionLines_data();
    void versionLines();
    void urls_data();
    void urls();
};

void OnlineParseTest::replyCode_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("code");
    QTest::newRow("blank") << QByteArray("220 ready\r\n") << 220;
    QTest::newRow("dash") << QByteArray("220-Welcome\r\n220 ready\r\n") << 220;
    QTest::newRow("code only, no line end") << QByteArray("226") << 226;
    QTest::newRow("one character") << QByteArray("5") << 5;
    QTest::newRow("empty") << QByteArray() << -1;
    QTest::newRow("not digits are taken as digits") << QByteArray("2a0 x") << 2 * 100 + ('a' - '0') * 10;
    QTest::newRow("no blank: runs to the end, capped") << QByteArray(999, '9') << -1;
}

void OnlineParseTest::replyCode()
{
    QFETCH(QByteArray, text);
    QFETCH(int, code);
    QCOMPARE(readExact(text, ftpreply::replyCode), code);
}

void OnlineParseTest::passivePort_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("port");
    QTest::newRow("usual") << QByteArray("227 Entering Passive Mode (10,0,0,5,19,137).\r\n") << 5001;
    QTest::newRow("past 16 bits") << QByteArray("227 Entering Passive Mode (10,0,0,5,300,0)\r\n") << 11264;
    QTest::newRow("no closing bracket") << QByteArray("227 (127,0,0,1,4,1") << 1025;
    QTest::newRow("stops at bracket") << QByteArray("227 (1,2,3,4,5,6)7,8") << 5 * 256 + 6;
    QTest::newRow("too few numbers") << QByteArray("227 (127,0,0") << 0;
    QTest::newRow("huge numbers wrap, no overflow") << QByteArray("227 (1,2,3,4,99999999999999,1)") << 0xFF01;
    QTest::newRow("empty") << QByteArray() << 0;
}

void OnlineParseTest::passivePort()
{
    QFETCH(QByteArray, text);
    QFETCH(int, port);
    QCOMPARE(int(readExact(text, ftpreply::passivePort)), port);
}

void OnlineParseTest::sizeValue_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("size");
    QTest::newRow("usual") << QByteArray("213 12345\r\n") << 12345;
    QTest::newRow("zero") << QByteArray("213 0\r\n") << 0;
    QTest::newRow("line end after blank") << QByteArray("213 \r\n") << 0;
    QTest::newRow("no line end") << QByteArray("213 77") << 77;
    QTest::newRow("no blank") << QByteArray("213") << 0;
    QTest::newRow("too large") << QByteArray("213 99999999999\r\n") << -1;
    QTest::newRow("largest") << QByteArray("213 2147483647\r\n") << 2147483647;
}

void OnlineParseTest::sizeValue()
{
    QFETCH(QByteArray, text);
    QFETCH(int, size);
    QCOMPARE(int(readExact(text, ftpreply::sizeValue)), size);
}

void OnlineParseTest::carriedCompletion_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("carried");
    QTest::newRow("behind a start") << QByteArray("150 ok\r\n226 done\r\n") << QByteArray("226 done\r\n");
    QTest::newRow("starts with 226") << QByteArray("226 done\r\n") << QByteArray();
    QTest::newRow("cut at the end") << QByteArray("150 ok\r\n22") << QByteArray();
    QTest::newRow("exactly the mark") << QByteArray("\r\n226") << QByteArray("226");
}

void OnlineParseTest::carriedCompletion()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, carried);
    const QByteArray found = readExact(text, [](const char* begin, const char* end) {
        const char* at = ftpreply::carriedCompletion(begin, end);
        return at ? QByteArray(at, int(end - at)) : QByteArray();
    });
    QCOMPARE(found, carried);
}

void OnlineParseTest::modelTable_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("model");
    QTest::newRow("999") << 999 << QString();
    QTest::newRow("1000") << 1000 << "KRV1000";
    QTest::newRow("2999") << 2999 << "KRV2000";
    QTest::newRow("3199") << 3199 << "KRV3000";
    QTest::newRow("3200") << 3200 << "KRV3200";
    QTest::newRow("3224") << 3224 << "KRV3200";
    QTest::newRow("3599") << 3599 << "KRV3400";
    QTest::newRow("3600") << 3600 << "KRV3600";
    QTest::newRow("3999") << 3999 << "KRV3800";
    QTest::newRow("4000") << 4000 << "KRV4000";
    QTest::newRow("5999") << 5999 << "KRV5000";
    QTest::newRow("6999") << 6999 << "KRV6000";
    QTest::newRow("7000") << 7000 << QString();
}

void OnlineParseTest::modelTable()
{
    QFETCH(int, number);
    QFETCH(QString, model);
    QCOMPARE(modelDirectory(number), model);
    if (!model.isEmpty())
        QCOMPARE(versionListPath(model), model + "/" + model + ".txt");
}

void OnlineParseTest::versionLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("safe");
    QTest::addColumn<QString>("image");
    QTest::newRow("number") << "3215" << true << "KRV3200/3215.bin";
    QTest::newRow("trailing blank") << "3215 " << true << "KRV3200/3215 .bin";
    QTest::newRow("empty") << "" << true << "KRV3200/.bin";
    QTest::newRow("placeholder text") << "%1" << true << "KRV3200/%1.bin";
    QTest::newRow("parent") << "../../x" << false << QString();
    QTest::newRow("dots alone") << ".." << false << QString();
    QTest::newRow("slash") << "a/b" << false << QString();
    QTest::newRow("absolute") << "/etc/x" << false << QString();
    QTest::newRow("backslash") << "..\\x" << false << QString();
    QTest::newRow("control character") << "3215\rDELE x" << false << QString();
}

void OnlineParseTest::versionLines()
{
    QFETCH(QString, line);
    QFETCH(bool, safe);
    QFETCH(QString, image);
    QCOMPARE(isSafeVersionLine(line), safe);
    if (safe)
        QCOMPARE(imagePath(QStringLiteral("KRV3200"), line), image);
}

void OnlineParseTest::urls_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("url");
    QTest::newRow("port 21 is left out") << 21 << "ftp://ftp:qzx@10.1.2.3/KRV2000/KRV2000.txt";
    QTest::newRow("other port") << 2121 << "ftp://ftp:qzx@10.1.2.3:2121/KRV2000/KRV2000.txt";
}

void OnlineParseTest::urls()
{
    QFETCH(int, port);
    QFETCH(QString, url);
    QCOMPARE(updateUrl(QStringLiteral("10.1.2.3"), port, QStringLiteral("KRV2000/KRV2000.txt")), url);
}

QTEST_GUILESS_MAIN(OnlineParseTest)
#include "tst_onlineparse.moc"
