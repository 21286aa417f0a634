// The window's online update against an update server on loopback: the
// updater's FTP client alone, the window's download through it (and against
// a scripted server that misbehaves), the libcurl fetch, the version check
// and the download of the newest image, and the server layout they use. The
// whole online road to the device, --check-update's included:
// tst_hardening_ftpfaults.
// Message boxes are read and answered by the box recorder. The client's
// reply readers against a model of each: tst_hardening_replay_fuzz_ftp_*.
#include "app/mainwindow.h"
#include "app/ui_mainwindow.h"
#include "core/dataroot.h"
#include "core/language.h"
#include "online/counterstore.h"
#include "online/curlfetch.h"
#include "online/ftpclient.h"
#include "online/imageverify.h"
#include "online/serverlayout.h"
#include "online/updateserver.h"
#include "qtbridge/noticetext.h"
#include "support/rig.h"
#include "testserver.h"

#include <QToolButton>
#include <QtTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {
using Ids = QList<notices::Id>;
constexpr notices::Id kQuestion = notices::Id::NewFirmware, kNetwork = notices::Id::NetworkWarning,
                      kSuccess = notices::Id::DownloadSucceeded, kFailed = notices::Id::FetchFailed,
                      kFailure = notices::Id::DownloadFailed;

// A 16-byte header, then 32 bytes of DSP and 64 of ARM image.
QByteArray image(int version)
{
    return sampleImage(32, 64, quint32(version));
}

QByteArray versionReplyFor(int number)
{
    return QByteArray::fromHex("800a00000000") + char(number & 0xff) + char(number >> 8) +
           QByteArray(12, '\0');
}

using ServerScript = std::function<void(ScriptedServer&)>;

struct Check {
    int number;
    QByteArray list;
    bool power;
    int answer, result;
    Ids ids;
    QString image; // server path of the image that must arrive
};
} // namespace
Q_DECLARE_METATYPE(ServerScript)
Q_DECLARE_METATYPE(Check)
Q_DECLARE_METATYPE(Ids)

class OnlineFlowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup() { boxes.reset(), services.reset(); }
    void serverLayout();
    void imageVerification();
    void ftpClient();
    void loadFile_data();
    void loadFile();
    void curlFetch();
    void versionCheck_data();
    void versionCheck();
    void dataRootAndLocalWriteErrors();
    void counterStore();

private:
    std::unique_ptr<MainWindow> makeWindow();
    QString local(const QString& name) const { return appDir->filePath(QStringLiteral("file/") + name); }
    QString onServer(const QString& name) const { return serverRoot.filePath(name); }

    QTemporaryDir serverRoot;
    std::unique_ptr<UpdateServerProcess> server;
    std::unique_ptr<QTemporaryDir> appDir;
    ScopedServices caseServices;              // the bus, for every test
    std::unique_ptr<ScopedServices> services; // the server, for one test
    std::unique_ptr<Boxes> boxes;
    int questionAnswer = QMessageBox::No;
};

void OnlineFlowTest::initTestCase()
{
    caseServices.hid(new VirtualHidBus(this)); // nothing plugged
    for (int version : {2015, 3215, 6600})
        QVERIFY(writeFile(onServer(imagePath(modelDirectory(version), QString::number(version))),
                          image(version)));
    QVERIFY(writeFile(onServer("KRV2000/KRV2000.txt"), "2015\n2014\n"));
    QVERIFY(writeFile(onServer("empty.txt"), QByteArray()));
    for (int size : {0, 1, 2000, 1 << 20})
        QVERIFY(writeFile(onServer(QStringLiteral("f%1.bin").arg(size)),
                          toQByteArray(fwimage::sampleBytes(size, quint32(size) + 1))));
    server = std::make_unique<UpdateServerProcess>(serverRoot.path());
    QVERIFY2(server->started(), "scripts/ftp-server did not start");
}

void OnlineFlowTest::init()
{
    appDir = std::make_unique<QTemporaryDir>();
    questionAnswer = QMessageBox::No;
    services = std::make_unique<ScopedServices>();
    services->server({QStringLiteral("127.0.0.1"), server->port()});
    boxes = std::make_unique<Boxes>();
    boxes->answer = [this](const BoxRequest& r) {
        return r.notice == kQuestion ? questionAnswer
                                     : int(r.buttons & QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::Ok);
    };
}

std::unique_ptr<MainWindow> OnlineFlowTest::makeWindow()
{
    auto w = std::make_unique<MainWindow>();
    w->appDirPath = appDir->path();
    w->onlineContext.allowUnsigned = true; // the images here are unsigned (tst_hardening_ftpfaults: refused)
    w->Slot_CheckFile();
    return w;
}

void OnlineFlowTest::serverLayout()
{
    // Firmware numbers at the edges of the model table, and their directory.
    const std::pair<int, const char*> models[] = {{999, ""},         {1000, "KRV1000"}, {2999, "KRV2000"},
                                                  {3199, "KRV3000"}, {3200, "KRV3200"}, {3599, "KRV3400"},
                                                  {3600, "KRV3600"}, {3999, "KRV3800"}, {4000, "KRV4000"},
                                                  {5999, "KRV5000"}, {6999, "KRV6000"}, {7000, ""}};
    for (const auto& [number, model] : models)
        QVERIFY2(modelDirectory(number) == model, qPrintable(QString::number(number)));
    // Lines of a version list: only a plain token names an image.
    for (const char* token : {"3215", "3215-rc.1_b", "12345678901234567890123456789012"})
        QVERIFY2(isVersionToken(token), token);
    for (const char* line :
         {"123456789012345678901234567890123", "3215 ", "", "%1", "9%2f%2e%2e%2f%2e%2e%2fx", "9999?x",
          ".hidden", "..", "a/b", "..\\x", "3215\rDELE x"})
        QVERIFY2(!isVersionToken(line), line);
    // The address: port 21 is left out; every segment is escaped, so
    // nothing in a name changes what the URL means.
    QCOMPARE(updateUrl("10.1.2.3", 21, "K/K.txt"), "ftp://ftp:qzx@10.1.2.3/K/K.txt");
    QCOMPARE(updateUrl("10.1.2.3", 2121, "K/K 1;.txt"), "ftp://ftp:qzx@10.1.2.3:2121/K/K%201%3B.txt");
    QCOMPARE(escapedUrlPath("/K/9%2f..;type=a?x #.bin"), "/K/9%252f..%3Btype%3Da%3Fx%20%23.bin");
    // --server: a host (IPv4: the FTP client's only family) and a port, 21 when left out.
    const std::pair<const char*, int> servers[] = {// port 0: refused
                                                   {"ftp.example-1.com:2121", 2121},
                                                   {"10.1.2.3", 21},
                                                   {"h:65535", 65535},
                                                   {"h:1", 1},
                                                   {":21", 0},
                                                   {"h:", 0},
                                                   {"h:0", 0},
                                                   {"h:65536", 0},
                                                   {"h:021x", 0},
                                                   {"h:+21", 0},
                                                   {"h:99999999999", 0},
                                                   {"[::1]:21", 0},
                                                   {"::1", 0},
                                                   {"u@h:21", 0},
                                                   {"h/x:21", 0},
                                                   {"h :21", 0},
                                                   {"", 0}};
    for (const auto& [text, port] : servers) {
        UpdateServer parsed{"before", 7};
        const bool ok = parseServerAddress(text, &parsed);
        QVERIFY2(ok == (port != 0) && parsed.port == (ok ? port : 7) &&
                     parsed.address == (ok ? QString(text).section(':', 0, 0) : "before"),
                 text);
    }
}

void OnlineFlowTest::imageVerification()
{
    // What the server keeps beside the image, the build's key, the verdict.
    using V = imageverify::Verdict;
    QByteArray publicKey, secretKey;
    QVERIFY(imageverify::makeKeyPair(&publicKey, &secretKey));
    const QByteArray file = image(3215), good = imageverify::sign(file, secretKey);
    const QByteArray digest =
        QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex() + "  3215.bin\n";
    const QString hexKey = publicKey.toHex();
    const QByteArray upper = digest.toUpper().replace("  3215.BIN", " *3215.bin");
    const struct {
        const char* name;
        qint64 announced;
        QByteArray digestFile; // null: absent; "fail": its fetch failed
        QByteArray signature;  // null: absent
        QString key;
        int offered; // the version the list offered
        V verdict;
    } rows[] = {
        {"nothing beside it", -1, {}, {}, "", 3215, V::Ok},
        {"fewer bytes than announced", 113, {}, {}, "", 3215, V::Incomplete},
        {"digest, as many bytes as announced", 112, digest, {}, "", 3215, V::Ok},
        {"digest, upper case, binary mark", -1, upper, {}, "", 3215, V::Ok},
        {"63 digits", -1, digest.mid(1), {}, "", 3215, V::DigestUnreadable},
        {"digits alone", -1, digest.left(64), {}, "", 3215, V::DigestUnreadable},
        {"digest file not fetched", -1, "fail", {}, "", 3215, V::CompanionFailed},
        {"signed, base64 key", -1, {}, good, publicKey.toBase64(), 3215, V::Ok},
        {"short signature", -1, {}, good.left(63), hexKey, 3215, V::SignatureBad},
        {"key not 32 bytes", -1, {}, good, "abcd", 3215, V::KeyUnusable},
        {"signature ignored without a key", -1, {}, QByteArray(64, 's'), "", 3215, V::Ok},
        {"header names another version than offered", -1, digest, good, hexKey, 3216, V::VersionMismatch},
    };
    for (const auto& r : rows) {
        const auto fetch = [&](const QString& suffix, std::int64_t cap) {
            const QByteArray& bytes = suffix == ".sha256" ? r.digestFile : r.signature;
            imageverify::Companion c;
            c.state = bytes.isNull()    ? imageverify::Companion::State::Absent
                      : bytes == "fail" ? imageverify::Companion::State::Failed
                                        : imageverify::Companion::State::Present;
            c.bytes = bytes.left(int(cap));
            return c;
        };
        QString detail;
        QVERIFY2(imageverify::verifyImage(file, "3215.bin", r.offered, r.announced, fetch, r.key, &detail) ==
                         r.verdict &&
                     detail.isEmpty() == (r.verdict == V::Ok),
                 r.name);
    }
}

void OnlineFlowTest::ftpClient()
{
    // The client alone: byte-exact downloads of every size; a missing file
    // still makes an empty local file (the caller checks the size); no local
    // folder shows in the count; a cap below the announced size holds.
    const auto login = [](FtpClient& client, int port, int timeoutMs) {
        client.SetServerInfo(std::string("127.0.0.1"), "ftp", "qzx", port);
        client.SetTimeout(timeoutMs);
        return client.Login();
    };
    const std::string into = local({}).toStdString();
    QVERIFY(QDir().mkpath(local({})));
    for (int size : {0, 1, 2000, 1 << 20, -1}) {
        const QString name = size < 0 ? QStringLiteral("missing.bin") : QStringLiteral("f%1.bin").arg(size);
        TraceCapture trace;
        FtpClient client;
        QCOMPARE(login(client, server->port(), 1000), 0);
        QVERIFY(client.LastListing().find("f2000.bin") != std::string::npos &&
                !trace.contains("state code error!"));
        std::int64_t written = -2;
        QCOMPARE(client.GetFileSize(name.toStdString()), size);
        QCOMPARE(client.DownloadFile(name.toStdString(), into, &written), 1);
        QCOMPARE(written, std::int64_t(qMax(size, 0)));
        QVERIFY(QFileInfo::exists(local(name)) && readFile(local(name)) == readFile(onServer(name)));
        QCOMPARE(client.DownloadFile(name.toStdString(), into + "nodir", &written), 1);
        QCOMPARE(written, std::int64_t(0));
        client.SetTransferCap(1000);
        QCOMPARE(client.DownloadFile(name.toStdString(), into, &written), 1);
        QVERIFY(written <= 1000 && (size <= 1000 || client.LastTransfer().overLimit));
    }
    // A server that accepts and never answers: bounded by the time-out.
    TraceCapture trace;
    ScriptedServer silent;
    silent.silent = true;
    silent.start();
    FtpClient waiting;
    QCOMPARE(login(waiting, silent.port(), 200), 0); // connected; the login got no answer
    QCOMPARE(waiting.GetFileSize("image.bin"), -1);
    QVERIFY(trace.contains("Control Socket receiving timed out."));
    // The server's words reach the log escaped: no escape sequence, no
    // forged line, no reordering.
    ScriptedServer loud;
    loud.greeting = "220-\x1b[2J\r\n220 ready\xe2\x80\xae\r\n";
    loud.start();
    FtpClient escaped;
    QCOMPARE(login(escaped, loud.port(), 1000), 0);
    QVERIFY(trace.contains("220-\\x1b[2J\\x0d\\n220 ready\\u202e"));
}

void OnlineFlowTest::loadFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Ids>("ids");
    QTest::addColumn<int>("localSize"); // -1: no local file
    QTest::addColumn<int>("server");    // 0: the update server; 1: a scripted one; -1: none listening
    QTest::addColumn<ServerScript>("fault");
    const QString bin = "KRV2000/2015.bin";
    const auto size = [](std::string reply, int sent = 32) -> ServerScript {
        return [=](ScriptedServer& s) {
            s.replies["SIZE"] = {reply, ""};
            s.data.resize(std::size_t(sent), 'x');
        };
    };
    const auto passive = [](int port, int host) -> ServerScript {
        return [=](ScriptedServer& s) {
            s.passiveReply = [=](int listening) {
                const int p = port ? port : listening;
                return "227 Entering Passive Mode (" + std::to_string(host) + ",0,0,1," +
                       std::to_string(p / 256 + (port ? 0 : 256)) + "," + std::to_string(p % 256) + ")\r\n";
            };
            // Nothing can arrive through a refused port, so no completion follows.
            if (port)
                s.replies["RETR"] = s.replies["LIST"] = {"150 sending\r\n", ""};
        };
    };
    const ServerScript none;
    QTest::newRow("image") << bin << Ids{kSuccess} << 112 << 0 << none;
    QTest::newRow("text file") << "KRV2000/KRV2000.txt" << Ids{} << 10 << 0 << none;
    QTest::newRow("missing") << "KRV2000/9999.bin" << Ids{kFailed} << -1 << 0 << none;
    QTest::newRow("server unreachable") << bin << Ids{kFailed} << -1 << -1 << none;
    QTest::newRow("no fault") << bin << Ids{kSuccess} << 32 << 1 << none;
    QTest::newRow("short download") << bin << Ids{kFailed} << -1 << 1 << size("213 2000\r\n", 1000);
    QTest::newRow("SIZE reply of 999 bytes")
        << bin << Ids{kSuccess} << 32 << 1 << size("213 32" + std::string(991, ' ') + "\r\n");
    QTest::newRow("SIZE reply of 1000 bytes")
        << bin << Ids{kFailed} << -1 << 1 << size("213 32" + std::string(992, ' ') + "\r\n");
    QTest::newRow("SIZE refused (550), fetched all the same")
        << bin << Ids{kSuccess} << 32 << 1 << size("550 no such file\r\n");
    QTest::newRow("SIZE of 0") << bin << Ids{kFailed} << -1 << 1 << size("213 0\r\n");
    QTest::newRow("data connection refused")
        << bin << Ids{kFailed} << -1 << 1 << passive(closedLoopbackPort(), 127);
    QTest::newRow("150 and 226 in one receive")
        << bin << Ids{kSuccess} << 32 << 1 << ServerScript([](ScriptedServer& s) {
               s.replies["RETR"] = {"150 sending\r\n226 sent\r\n", ""};
           });
    QTest::newRow("PASV port past 16 bits") << bin << Ids{kSuccess} << 32 << 1 << passive(0, 10);
    QTest::newRow("multi-line greeting")
        << bin << Ids{kSuccess} << 32 << 1 << ServerScript([](ScriptedServer& s) {
               s.greeting = "220-welcome\r\n220-to the update server\r\n211 is no end\r\n220 ready\r\n";
           });
}

void OnlineFlowTest::loadFile()
{
    QFETCH(QString, name);
    QFETCH(Ids, ids);
    QFETCH(int, localSize);
    QFETCH(int, server);
    QFETCH(ServerScript, fault);
    ScriptedServer scripted;
    scripted.replies["SIZE"] = {"213 32\r\n", ""};
    scripted.data = toQByteArray(fwimage::pack(QByteArray(8, 'd'), QByteArray(8, 'a'), 2015)).toStdString();
    if (fault)
        fault(scripted);
    if (server > 0) {
        scripted.start();
        QVERIFY(QDir().mkpath(local(QStringLiteral("KRV2000"))));
    }
    if (server != 0)
        services->server({QStringLiteral("127.0.0.1"), server > 0 ? scripted.port() : closedLoopbackPort()});
    auto w = makeWindow();
    TraceCapture trace;
    QVERIFY(QMetaObject::invokeMethod(w.get(), "LoadFile", Q_ARG(QString, name),
                                      Q_ARG(QString, appDir->filePath("file"))));
    QCOMPARE(boxes->ids(), ids);
    QCOMPARE(trace.lines().filter("Control Socket Connecting Failed: ").isEmpty(), server >= 0);
    // "Update failed" is English in both languages; the success notice is not.
    for (const BoxRequest& box : qAsConst(boxes->seen)) {
        const bool zh = systemIsChinese() && box.notice != kFailed;
        QCOMPARE(box.form, zh ? BoxRequest::Form::ChineseInformation : BoxRequest::Form::EnglishWarning);
        QCOMPARE(box.title + box.text, notices::title(box.notice, zh) + notices::text(box.notice, zh));
        QVERIFY(box.parent == w.get() && box.buttonText.isEmpty() && !box.moved);
    }
    QCOMPARE(QFileInfo::exists(local(name)), localSize >= 0);
    if (localSize >= 0)
        QCOMPARE(readFile(local(name)),
                 server ? QByteArray::fromStdString(scripted.data) : readFile(onServer(name)));
    QCOMPARE(w->ui->toolButton_2->isEnabled(), ids == Ids{kSuccess});
}

void OnlineFlowTest::curlFetch()
{
    // The image arrives byte for byte; an empty file makes no local file; no
    // folder for the local file is libcurl's write error; no server, a failure.
    auto w = makeWindow();
    const auto fetch = [&](const char* path, const char* into, int port = 0) {
        if (port)
            services->server({QStringLiteral("127.0.0.1"), port});
        int result = -100;
        QMetaObject::invokeMethod(w.get(), "Slot_CurlTest", Q_RETURN_ARG(int, result),
                                  Q_ARG(QString, QString(path)), Q_ARG(QString, local(into)));
        return result;
    };
    QCOMPARE(fetch("KRV3200/3215.bin", ""), 0);
    QCOMPARE(readFile(local(QStringLiteral("KRV3200/3215.bin"))), image(3215));
    QCOMPARE(fetch("empty.txt", ""), 0);
    QVERIFY(!QFileInfo::exists(local(QStringLiteral("empty.txt"))));
    QCOMPARE(fetch("KRV2000/KRV2000.txt", "nodir/"), 23);
    QVERIFY(fetch("KRV2000/KRV2000.txt", "", closedLoopbackPort()) != 0);
    // libcurl's trace (--verbose) shows the server's words escaped.
    ScriptedServer loud;
    loud.greeting = "220 \x1b]0;owned\x07\r\n";
    loud.start();
    QTemporaryFile err;
    const int saved = ::dup(2);
    QVERIFY(err.open() && ::dup2(err.handle(), 2) == 2);
    w->onlineContext.verbose = true;
    fetch("x.bin", "", loud.port());
    w->onlineContext.verbose = false;
    QVERIFY(std::fflush(stderr) == 0 && ::dup2(saved, 2) == 2 && ::close(saved) == 0);
    QVERIFY(readFile(err.fileName()).contains("< 220 \\x1b]0;owned\\x07\n"));
}

void OnlineFlowTest::versionCheck_data()
{
    QTest::addColumn<Check>("c");
    const int yes = QMessageBox::Yes, no = QMessageBox::No;
    const Ids asked{kQuestion}, done{kQuestion, kSuccess}, network{kNetwork};
    QTest::newRow("newer, declined") << Check{3201, "3215\n", true, no, 0, asked, ""};
    QTest::newRow("other model, accepted")
        << Check{2001, "2015\r\n", false, yes, 0, done, "KRV2000/2015.bin"};
    QTest::newRow("model made by its first fetch")
        << Check{6500, "6600\n", false, yes, 0, done, "KRV6000/6600.bin"};
    QTest::newRow("up to date, quiet") << Check{3215, "3215\r\n", false, no, 1, {}, ""};
    // Versions are compared as numbers, never as text.
    QTest::newRow("10000 is newer") << Check{3215, "10000\n", true, no, 0, asked, ""};
    // Only a plain version token counts: a blank or an empty line does not.
    QTest::newRow("'3215 ' is no token") << Check{3215, "3215 \n", false, no, -1, network, ""};
    QTest::newRow("empty first line") << Check{3215, "\n3216\n", true, no, -1, network, ""};
    // A copy of 3299.bin from an earlier run lies in the download directory.
    QTest::newRow("image not on the server")
        << Check{3201, "3299\n", false, yes, 0, {kQuestion, kFailure}, ""};
    QTest::newRow("server unreachable") << Check{3201, {}, true, no, -1, network, ""};
    QTest::newRow("outside the table")
        << Check{999, "1000\n", true, yes, -1, {notices::Id::UnknownModel}, ""};
}

void OnlineFlowTest::versionCheck()
{
    QFETCH(Check, c);
    const QString model = modelDirectory(c.number);
    const QString listPath = versionListPath(model.isEmpty() ? QStringLiteral("KRV1000") : model);
    QVERIFY(writeFile(onServer(listPath), c.list));
    if (c.list.isNull())
        services->server({QStringLiteral("127.0.0.1"), closedLoopbackPort()});
    QVERIFY(writeFile(local("KRV3200/3299.bin"), "stale"));
    questionAnswer = c.answer;
    auto w = makeWindow();
    w->versionReply = versionReplyFor(c.number).left(7); // too short to hold a number
    QCOMPARE(w->Slot_GetRobotVersion(c.power), -1);
    QVERIFY(!w->versionChecked && boxes->seen.isEmpty());
    w->versionReply = versionReplyFor(c.number);
    QCOMPARE(w->Slot_GetRobotVersion(c.power), c.result);
    QCOMPARE(w->Slot_GetRobotVersion(c.power), -1); // once per run
    QCOMPARE(boxes->ids(), c.ids);
    for (const BoxRequest& box : qAsConst(boxes->seen))
        QCOMPARE(box.parent, w.get());
    QVERIFY(w->versionChecked && w->deviceVersionText == QString::number(c.number));
    QVERIFY(!QFileInfo::exists(local(listPath))); // the local copy of the list never stays
    QCOMPARE(w->ui->TBFlush->isEnabled(), model.isEmpty());
    QCOMPARE(w->ui->toolButton_2->isEnabled(), !c.image.isEmpty());
    QCOMPARE(QFileInfo::exists(w->filePath), !c.image.isEmpty()); // no stale copy left to pass for it
    if (!c.image.isEmpty()) {
        QCOMPARE(w->serverFilePath + '|' + w->filePath, c.image + '|' + local(c.image));
        QCOMPARE(readFile(w->filePath), readFile(onServer(c.image)));
    }
}

void OnlineFlowTest::dataRootAndLocalWriteErrors()
{
    // Where data live: beside a writable program not installed (portable);
    // else in the cache (made when missing), help pictures from the
    // installed data directory, or beside the program without one.
    QTemporaryDir base;
    const QString app = base.filePath("bin"), share = base.filePath("share/firmware-updater");
    const QString cache = base.filePath("home/.cache/firmware-updater");
    const QString blocked = base.filePath("file-in-the-way/.cache/firmware-updater");
    QVERIFY(writeFile(base.filePath("file-in-the-way"), "x"));
    const struct {
        const char* name;
        bool writable;
        QString installed, cache;
        bool portable;
        QString root, help;
    } rows[] = {
        {"portable", true, "", cache, true, app, app + "/file/Help/"},
        {"installed, run by root", true, share, cache, false, cache, share + "/Help/"},
        {"read-only, not installed", false, "", cache, false, cache, app + "/file/Help/"},
        {"installed, unwritable cache", false, share, blocked, false, blocked, share + "/Help/"},
    };
    for (const auto& r : rows) {
        const DataRoot d = decideDataRoot(app, r.writable, r.installed, r.cache);
        QVERIFY2(d.portable == r.portable && d.root == r.root && d.helpDir == r.help, r.name);
    }
    QVERIFY(QFileInfo(cache).isDir() && !QFileInfo::exists(blocked));
    // Another user's folder is never taken for the program's own, even
    // when it can be written (as root can write anywhere).
    QVERIFY(mayKeepDataIn(base.path()));
    QVERIFY(::chmod(qPrintable(base.path()), 0777) == 0 && !mayKeepDataIn(base.path()) &&
            ::chmod(qPrintable(base.path()), 0700) == 0); // a folder everyone may write
    if (::geteuid() == 0) {
        QVERIFY(::chown(QFile::encodeName(base.path()).constData(), 65534, 65534) == 0);
        QVERIFY(QFileInfo(base.path()).isWritable() && !mayKeepDataIn(base.path()));
        QVERIFY(::chown(QFile::encodeName(base.path()).constData(), 0, 0) == 0);
    }

    // A file the online update cannot write is reported with its path and
    // the system's reason, in the system language, never as the network.
    const QString reason = qt_error_string(ENOTDIR), where = base.filePath("file-in-the-way/.cache");
    QVERIFY(writeFile(onServer("KRV3200/KRV3200.txt"), "3215\n"));
    auto w = makeWindow();
    w->appDirPath = blocked; // what an installed program gets with that cache
    w->versionReply = versionReplyFor(3201);
    QCOMPARE(w->Slot_GetRobotVersion(true), -1);
    QCOMPARE(boxes->ids(), Ids{notices::Id::LocalWriteFailed});
    QVERIFY(boxes->seen.first().text.contains(where) && boxes->seen.first().text.contains(reason));
    QCOMPARE(boxes->seen.first().form,
             systemIsChinese() ? BoxRequest::Form::ChineseNotice : BoxRequest::Form::EnglishWarning);
    // The FTP client's download into the same place.
    boxes->seen.clear();
    QVERIFY(QMetaObject::invokeMethod(w.get(), "LoadFile", Q_ARG(QString, "KRV3200/3215.bin"),
                                      Q_ARG(QString, blocked + "/file")));
    QCOMPARE(boxes->ids(), Ids{notices::Id::LocalWriteFailed});
    QVERIFY(boxes->seen.first().text.contains(reason));
}

void OnlineFlowTest::counterStore()
{
    // KRV3200's counter 5 against the store as it stands: only lines of a
    // model and a number count; anything else, or a store that is no
    // regular file of this user's own in a directory of its own, refuses
    // and leaves the store as it was.
    const QString store = appDir->filePath("release-counters");
    const auto raise = [&](const std::string& model, std::uint64_t counter) {
        return counterstore::raise(store.toStdString(), model, counter, [](const std::string& m) {
            return isModelDirectory(QString::fromLatin1(m.data(), int(m.size())));
        });
    };
    using S = counterstore::Outcome::State;
    const auto chmod = [&](const QString& path, int mode) {
        return [=] { QVERIFY(::chmod(qPrintable(path), mode_t(mode)) == 0); };
    };
    const std::function<void()> none, fifo = [&] { QVERIFY(::mkfifo(qPrintable(store), 0600) == 0); };
    const struct {
        QByteArray text; // null: no store
        std::function<void()> setup;
        S state;
        QString why; // what follows the path of the store or its directory; the new store for Kept
    } rows[] = {
        {{}, none, S::Kept, "KRV3200 5\n"},
        {"KRV2000 9\nKRV3200 3\n", none, S::Kept, "KRV2000 9\nKRV3200 5\n"},
        {"KRV3200 9\n", none, S::Lower, ""},
        {"KRV3200 3\r\n", none, S::Refused, " is damaged: line 1 is not a model"},
        {"KRV3200  3\n", none, S::Refused, " is damaged: line 1"},
        {"\xef\xbb\xbfKRV3200 3\n", none, S::Refused, " is damaged: line 1"},
        {"KRV3200 3\nKRV9999 3\n", none, S::Refused, " is damaged: line 2"},
        {"KRV3200 3\nKRV3200 1\n", none, S::Refused, " is damaged: KRV3200 has two lines"},
        {"KRV3200 3", none, S::Refused, " is damaged: its last line has no line end"},
        {"", none, S::Refused, " is damaged: it is empty"},
        {QByteArray(4097, '\n'), none, S::Refused, " is damaged: it is larger than 4096 bytes"},
        {{}, fifo, S::Refused, " is not a regular file"},
        {{}, [&] { QVERIFY(QFile::link(store + ".x", store)); }, S::Refused, " is a symbolic link"},
        {"KRV3200 3\n", chmod(store, 0620), S::Refused, " can be written by other users (mode 0620)"},
        {"KRV3200 3\n", chmod(appDir->path(), 0777), S::Refused,
         " can be written by other users (mode 0777)"},
    };
    for (const auto& r : rows) {
        QFile::remove(store);
        QVERIFY(r.text.isNull() || writeFile(store, r.text));
        if (r.setup)
            r.setup();
        const counterstore::Outcome out = raise("KRV3200", 5);
        QVERIFY2(out.state == r.state, r.text.constData());
        if (r.state == S::Kept)
            QCOMPARE(readFile(store), r.why.toLatin1());
        if (r.state == S::Refused)
            QVERIFY2(QString::fromStdString(out.why).contains(appDir->path()) &&
                         QString::fromStdString(out.why).contains(r.why),
                     out.why.c_str());
        if (r.state != S::Kept && !r.text.isNull())
            QCOMPARE(readFile(store), r.text);
        QVERIFY(::chmod(qPrintable(appDir->path()), 0700) == 0);
    }
    if (::geteuid() == 0) { // another user's store
        QVERIFY(::chown(qPrintable(store), 65534, 65534) == 0);
        QVERIFY(raise("KRV3200", 5).why.find("belongs to user 65534") != std::string::npos);
    }

    // Writers at once, each raising its own model's counter to 40: five
    // processes and five threads of this one. Every model keeps its 40.
    QFile::remove(store);
    const std::vector<std::string> models{"KRV1000", "KRV2000", "KRV3000", "KRV3200", "KRV3400",
                                          "KRV3600", "KRV3800", "KRV4000", "KRV5000", "KRV6000"};
    const auto climb = [&](const std::string& model) {
        bool kept = true;
        for (int counter = 1; counter <= 40; ++counter)
            kept = raise(model, std::uint64_t(counter)).state == S::Kept && kept;
        return kept;
    };
    std::vector<pid_t> children;
    for (std::size_t i = 0; i < 5; ++i) {
        children.push_back(::fork());
        if (children.back() == 0)
            ::_exit(climb(models[i]) ? 0 : 1);
    }
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (std::size_t i = 5; i < models.size(); ++i)
        threads.emplace_back([&, i] { failures += climb(models[i]) ? 0 : 1; });
    for (std::thread& t : threads)
        t.join();
    for (const pid_t child : children) {
        int status = -1;
        QVERIFY(::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    QCOMPARE(failures.load(), 0);
    const QStringList lines = QString::fromLatin1(readFile(store)).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), int(models.size()));
    for (const QString& line : lines)
        QVERIFY2(line.endsWith(" 40"), qPrintable(line));
}
QTEST_MAIN(OnlineFlowTest)
#include "tst_onlineflow.moc"
