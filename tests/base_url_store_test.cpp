/*
 * Checks that BaseUrlStore returns text exactly as it was saved, whether the Preferences behind it
 * use an ini file, memory or the platform's own storage. The fixture gives each test a fresh
 * temporary directory, and the load and save helpers block on the store's coroutines, which is why
 * a QCoreApplication must exist first. Persistence is proved across processes: a test starts this
 * same binary again, passes the operation and value in environment variables, and reads the stored
 * value back from the child's standard output.
 */
#include <cstdlib>
#include <iostream>
#include <string>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "app/services/base_url_store.h"

namespace rollmere {
namespace {

void ensureApplication()
{
    // Qt allows one application object per process, so an instance made elsewhere, for example by
    // the test binary's main, is used as it is.
    if (QCoreApplication::instance() != nullptr)
        return;
    // QCoreApplication keeps references to argc and argv for its whole life, so these must be
    // static like the application itself.
    static int argc = 1;
    static char name[] = "server_link_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

QString load(const BaseUrlStore &storage)
{
    return QCoro::waitFor(storage.load());
}

void save(const BaseUrlStore &storage, const QString &value)
{
    // A failed ASSERT returns from this helper only; the calling test carries on and still does
    // its own comparison.
    ASSERT_TRUE(QCoro::waitFor(storage.save(value)));
}

// These texts come back changed if anything trims them, drops a trailing slash or fails to escape
// ini syntax such as comma lists, @ prefixes, semicolons, quotes and backslashes. "true" must
// likewise stay text.
const QString typedValues[] = {
    QStringLiteral("http://127.0.0.1:8000"),
    QStringLiteral("  http://127.0.0.1:8000/ "),
    QStringLiteral("https://attendance.example/"),
    QStringLiteral("a, b"),
    QStringLiteral("@Variant(x)"),
    QStringLiteral("true"),
    QStringLiteral("http://bücher.example/ä?x=1;y=2#z"),
    QStringLiteral("\"quoted\"\\"),
};

class BaseUrlStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureApplication();
        ASSERT_TRUE(dir.isValid());
    }

    QString file() const { return dir.filePath(QStringLiteral("settings.ini")); }

    QTemporaryDir dir;
};

TEST_F(BaseUrlStoreTest, NothingStoredReadsAsEmptyText)
{
    EXPECT_EQ(load(BaseUrlStore(Preferences::iniFile(file()))), QString());
    // Reading must not create the file as a side effect.
    EXPECT_FALSE(QFile::exists(file()));
}

TEST_F(BaseUrlStoreTest, ValueIsKeptExactlyAsTyped)
{
    for (const QString &value : typedValues) {
        SCOPED_TRACE(value.toStdString());
        // Saving and loading use separate stores, so the text has to pass through the Preferences
        // and not through one store object's members.
        save(BaseUrlStore(Preferences::iniFile(file())), value);
        EXPECT_EQ(load(BaseUrlStore(Preferences::iniFile(file()))), value);
    }
}

TEST_F(BaseUrlStoreTest, SecondSaveReplacesTheFirst)
{
    const BaseUrlStore storage(Preferences::iniFile(file()));
    save(storage, QStringLiteral("http://127.0.0.1:1"));
    save(storage, QStringLiteral("http://127.0.0.1:2"));
    EXPECT_EQ(load(storage), QStringLiteral("http://127.0.0.1:2"));
}

// For a run that must leave nothing behind: its copies share the value, a new store starts empty.
TEST_F(BaseUrlStoreTest, InMemoryKeepsTheValueForItsCopiesOnly)
{
    const BaseUrlStore storage = BaseUrlStore(Preferences::inMemory());
    EXPECT_EQ(load(storage), QString());
    const BaseUrlStore copy = storage;
    for (const QString &value : typedValues) {
        SCOPED_TRACE(value.toStdString());
        save(copy, value);
        EXPECT_EQ(load(storage), value);
    }
    EXPECT_EQ(load(BaseUrlStore(Preferences::inMemory())), QString());
}

TEST_F(BaseUrlStoreTest, UnwritableStoreReportsFailure)
{
    const BaseUrlStore storage(
        Preferences::iniFile(dir.filePath(QStringLiteral("missing/dir/that/is/a/file"))));
    // A plain file now occupies the name that the ini path needs as a directory, so the path below
    // it cannot be created and the save has to fail.
    QFile blocker(dir.filePath(QStringLiteral("missing")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    ::testing::internal::CaptureStderr();
    const bool stored = QCoro::waitFor(storage.save(QStringLiteral("http://127.0.0.1:3")));
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(stored);
    EXPECT_NE(log.find("saveBaseURLData ❌"), std::string::npos) << log;
}

// Runs one storage operation in a fresh process of this test binary, so that nothing cached in
// this process can answer for the store.
QString runChild(const QProcessEnvironment &base, const QString &operation, const QString &value)
{
    QProcessEnvironment environment = base;
    environment.insert(QStringLiteral("ROLLMERE_STORAGE_CHILD"), operation);
    // Hex keeps leading blanks, quotes and non-ASCII bytes intact through the environment, and the
    // child uses it again on its output.
    environment.insert(QStringLiteral("ROLLMERE_STORAGE_VALUE"), QString::fromLatin1(value.toUtf8().toHex()));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=BaseUrlStoreChild.Run")});
    // A failed assertion in the child makes its exit code non-zero, so a failed save ends here
    // too.
    if (!child.waitForFinished(20'000) || child.exitCode() != 0)
        return QStringLiteral("<child failed>");
    // The child's output also holds GoogleTest's own lines, so the prefix picks out the right one;
    // 6 is the length of "VALUE:". An empty stored value gives a bare "VALUE:" and decodes to
    // empty text, unlike the marker returned when no such line exists.
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith("VALUE:"))
            return QString::fromUtf8(QByteArray::fromHex(line.mid(6)));
    }
    return QStringLiteral("<no value>");
}

TEST_F(BaseUrlStoreTest, ValueSurvivesARestart)
{
    QProcessEnvironment inIniFile = QProcessEnvironment::systemEnvironment();
    inIniFile.insert(QStringLiteral("ROLLMERE_STORAGE_FILE"), file());
    // Without the file variable the child chooses the platform store. Both directories point into
    // the temporary one, which keeps the test away from the user's real settings.
    QProcessEnvironment inNativeStore = QProcessEnvironment::systemEnvironment();
    inNativeStore.remove(QStringLiteral("ROLLMERE_STORAGE_FILE"));
    inNativeStore.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    inNativeStore.insert(QStringLiteral("HOME"), dir.path());

    for (const QProcessEnvironment &environment : {inIniFile, inNativeStore}) {
        EXPECT_EQ(runChild(environment, QStringLiteral("read"), {}), QString());
        const QString value = QStringLiteral(" http://127.0.0.1:8000/ ");
        EXPECT_EQ(runChild(environment, QStringLiteral("save"), value), value);
        EXPECT_EQ(runChild(environment, QStringLiteral("read"), {}), value);
    }
    EXPECT_TRUE(QFile::exists(file()));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("config/Rollmere/rollmere-storage-test.conf"))));
}

// The child side of ValueSurvivesARestart; skipped in a normal run.
TEST(BaseUrlStoreChild, Run)
{
    const QString operation = qEnvironmentVariable("ROLLMERE_STORAGE_CHILD");
    if (operation.isEmpty())
        GTEST_SKIP() << "runs only as the child of ValueSurvivesARestart";
    ensureApplication();
    const QString file = qEnvironmentVariable("ROLLMERE_STORAGE_FILE");
    const BaseUrlStore storage =
        BaseUrlStore(file.isEmpty() ? Preferences::platform(QStringLiteral("Rollmere"),
                                                            QStringLiteral("rollmere-storage-test"))
                                    : Preferences::iniFile(file));
    if (operation == QStringLiteral("save"))
        save(storage, QString::fromUtf8(QByteArray::fromHex(qgetenv("ROLLMERE_STORAGE_VALUE"))));
    // The value is printed after a save as well, so the parent can compare it for both operations.
    std::cout << "VALUE:" << load(storage).toUtf8().toHex().toStdString() << std::endl;
}

} // namespace
} // namespace rollmere
