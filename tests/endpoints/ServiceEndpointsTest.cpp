// The endpoints file: the real services by default, every key's override, the values that are ignored
// (insecure, of the wrong protocol, malformed, unknown), and files that are missing or not files at all.
#include <algorithm>
#include <functional>

#include <QDir>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include "analytics/AnalyticsSettings.h"
#include "endpoints/ServiceEndpoints.h"
#include "network/GatewayClient.h"
#include "support/LogCapture.h"

namespace pelm {
namespace {

// The quiet() helper and the log.contains() checks match on this category. It has to be the very
// name the reader logs under, or quiet() would hold however many warnings were written.
const QString kCategory = QStringLiteral("com.pelm.app.ServiceEndpoints");

// What one key sets, read back as text.
using Field = std::function<QString(const ServiceEndpoints&)>;

// Brings a QUrl field to the type of the ownKey base fields that are already QString, so one Field
// type serves both. The comparison is on the whole text, so a path or a trailing slash must
// survive the reading.
QString text(const QUrl& url) {
    return url.toString();
}

// One row: the key as written in the file, the value stored under it, and the reader for the field
// it must change. The generic lambdas get a const ServiceEndpoints, so they can only read.
struct KeyCase {
    const char* key;
    const char* value;
    Field field;
};

const std::vector<KeyCase>& everyAddressKey() {
    static const std::vector<KeyCase> cases = {
        {"signIn/identityToolkitURL", "http://127.0.0.1:4000",
         [](auto& e) {
             return text(e.signIn.identityToolkit);
         }},
        {"signIn/secureTokenURL", "http://localhost:4001/prefix",
         [](auto& e) {
             // The value has a path after the port, and the path must be kept.
             return text(e.signIn.secureToken);
         }},
        {"signIn/googleAuthorizationURL", "https://accounts.example.test",
         [](auto& e) {
             return text(e.signIn.googleAuthorization);
         }},
        {"signIn/googleTokenURL", "http://[::1]:4002",
         [](auto& e) {
             // In an address the IPv6 loopback stands in brackets; as a bare gateway host it is
             // written without them.
             return text(e.signIn.googleToken);
         }},
        {"ownKey/openAIURL", "http://127.0.0.1:5000/v1",
         [](auto& e) {
             return e.ownKey.openAIBase;
         }},
        {"ownKey/xAIURL", "https://xai.example.test/v1",
         [](auto& e) {
             return e.ownKey.xAIBase;
         }},
        {"ownKey/openRouterURL", "https://router.example.test/api/v1",
         [](auto& e) {
             return e.ownKey.openRouterBase;
         }},
        {"ownKey/anthropicURL", "http://127.0.0.1:5001",
         [](auto& e) {
             return text(e.ownKey.anthropicAPI);
         }},
        {"ownKey/deepgramStreamingURL", "ws://127.0.0.1:5002",
         [](auto& e) {
             return text(e.ownKey.deepgramStreaming);
         }},
        {"ownKey/deepgramURL", "http://127.0.0.1:5003",
         [](auto& e) {
             return text(e.ownKey.deepgramAPI);
         }},
        {"ownKey/elevenLabsRealtimeURL", "wss://speech.example.test",
         [](auto& e) {
             return text(e.ownKey.elevenLabsRealtime);
         }},
        {"ownKey/cartesiaStreamingURL", "ws://localhost:5004",
         [](auto& e) {
             return text(e.ownKey.cartesiaStreaming);
         }},
        {"ownKey/cartesiaURL", "http://localhost:5005",
         [](auto& e) {
             return text(e.ownKey.cartesiaAPI);
         }},
        {"models/standardBaseURL", "https://mirror.example/whisper/",
         [](auto& e) {
             // The value ends in a slash, which must come back too: neither added nor trimmed.
             return text(e.models.standardBase);
         }},
        {"models/tdrzBaseURL", "http://127.0.0.1:8080/tdrz",
         [](auto& e) {
             return text(e.models.tdrzBase);
         }},
        {"analytics/hostURL", "https://ingest.example.test",
         [](auto& e) {
             return text(e.analyticsHost);
         }},
        {"updates/feedURL", "https://updates.example.test/appcast.xml",
         [](auto& e) {
             return text(e.updateFeed);
         }},
    };
    return cases;
}

// The framework builds a new fixture for each test, so each starts with an empty folder of its own
// and no endpoints.conf in it.
class EndpointsFile : public ::testing::Test {
protected:
    // Only names the file. It exists once readWith() has written it, or once a test has put
    // something else in its place.
    QString path() const { return folder.filePath(QStringLiteral("endpoints.conf")); }

    // Writes the values and reads them back through the real reader. A second call in the same
    // test opens the same file, so keys from the call before stay unless they are set again.
    ServiceEndpoints readWith(const std::vector<std::pair<const char*, const char*>>& values) {
        {
            // The inner block ends the life of the QSettings before the file is read: its
            // destructor writes pending changes to disk. A slash in a key becomes a section, so
            // gateway/port is stored as port under [gateway].
            QSettings settings(path(), QSettings::IniFormat);
            for (const auto& [key, value] : values) {
                settings.setValue(QString::fromLatin1(key), QString::fromLatin1(value));
            }
        }
        return ServiceEndpoints::readFile(path());
    }

    // Whether the reader warned about nothing.
    bool quiet() const {
        // A single copy, so that begin() and end() below belong to the same list.
        const auto messages = log.messages();
        return std::none_of(messages.begin(), messages.end(),
                            [](const testing::LoggedMessage& m) { return m.category == kCategory; });
    }

    // Deletes itself and what is in it when the fixture goes, the FIFO and the subfolder of the
    // last test included.
    QTemporaryDir folder;
    testing::LogCapture log;
};

// Nothing is written first, so path() names a file that does not exist.
TEST_F(EndpointsFile, AMissingFileGivesTheRealServices) {
    const ServiceEndpoints endpoints = ServiceEndpoints::readFile(path());
    EXPECT_EQ(endpoints.gateway.host, GatewayClient::defaultHost());
    EXPECT_EQ(endpoints.gateway.port, 443);
    // Unset is a third state beside true and false: it shows that the file had no say on TLS.
    EXPECT_EQ(endpoints.gateway.useTLS, std::nullopt);
    EXPECT_EQ(endpoints.signIn.identityToolkit,
              QUrl(QStringLiteral("https://identitytoolkit.googleapis.com")));
    EXPECT_EQ(endpoints.signIn.googleProviderID, QStringLiteral("google.com"));
    EXPECT_EQ(endpoints.ownKey.openAIBase, QStringLiteral("https://api.openai.com/v1"));
    EXPECT_EQ(endpoints.ownKey.deepgramStreaming, QUrl(QStringLiteral("wss://api.deepgram.com")));
    // Compared with a default-constructed value, not a literal, so a change of the built-in
    // address needs no change here.
    EXPECT_EQ(endpoints.models.standardBase, WhisperDownloadBases{}.standardBase);
    EXPECT_EQ(endpoints.analyticsHost, AnalyticsSettings::fromBuild().host);
    // Having no file is the normal case and must not leave a warning in the log.
    EXPECT_TRUE(quiet());
}

// All the keys go into one file. Their values all differ, so a key that fed another key's field
// would fail here.
TEST_F(EndpointsFile, EveryKeyPointsItsServiceElsewhere) {
    std::vector<std::pair<const char*, const char*>> values;
    for (const auto& c : everyAddressKey()) {
        values.emplace_back(c.key, c.value);
    }
    // These four are not addresses and are checked by hand below. The plaintext setting is
    // accepted only because the host in the same file is localhost.
    values.insert(values.end(), {{"gateway/host", "localhost"},
                                 {"gateway/port", "50051"},
                                 {"gateway/tls", "false"},
                                 {"signIn/googleProviderID", "google.test"}});
    const ServiceEndpoints endpoints = readWith(values);
    for (const auto& c : everyAddressKey()) {
        EXPECT_EQ(c.field(endpoints), QString::fromLatin1(c.value)) << c.key;
    }
    EXPECT_EQ(endpoints.gateway.host, QStringLiteral("localhost"));
    EXPECT_EQ(endpoints.gateway.port, 50051);
    // An unset optional does not equal false, so this also proves that the value was taken from
    // the file.
    EXPECT_EQ(endpoints.gateway.useTLS, false);
    EXPECT_EQ(endpoints.signIn.googleProviderID, QStringLiteral("google.test"));
    EXPECT_TRUE(quiet());
}

// All the bad values share one file, so this also shows that one refused value does not stop the
// reader from judging the rest.
TEST_F(EndpointsFile, IgnoresInsecureOrMalformedValuesWithAWarning) {
    const ServiceEndpoints defaults;
    struct Case {
        const char* key;
        const char* value;
        // The key serves twice: it is written to the file, and it is the text the warning must
        // contain.
        Field field;
    } const cases[] = {
        {"signIn/secureTokenURL", "http://tokens.example.com",
         [](auto& e) {
             return text(e.signIn.secureToken);
         }},
        {"ownKey/openAIURL", "http://192.168.1.10/v1",
         [](auto& e) {
             // An address on the local network is still another computer, so plaintext is refused.
             return e.ownKey.openAIBase;
         }},
        {"ownKey/deepgramStreamingURL", "ws://api.deepgram.example",
         [](auto& e) {
             return text(e.ownKey.deepgramStreaming);
         }},
        {"ownKey/cartesiaStreamingURL", "https://api.cartesia.example",
         [](auto& e) {
             // Secure, but a streaming address needs a WebSocket scheme; the next row is the
             // reverse, wss where https is due.
             return text(e.ownKey.cartesiaStreaming);
         }},
        {"ownKey/deepgramURL", "wss://api.deepgram.example",
         [](auto& e) {
             return text(e.ownKey.deepgramAPI);
         }},
        {"models/standardBaseURL", "http://mirror.example/whisper",
         [](auto& e) {
             return text(e.models.standardBase);
         }},
        {"models/tdrzBaseURL", "not a url",
         [](auto& e) {
             return text(e.models.tdrzBase);
         }},
        {"analytics/hostURL", "ftp://127.0.0.1",
         [](auto& e) {
             // Being on this computer excuses plaintext, not a foreign protocol.
             return text(e.analyticsHost);
         }},
        {"updates/feedURL", "http://updates.example.test/appcast.xml",
         [](auto& e) {
             return text(e.updateFeed);
         }},
        {"gateway/host", "gate way/x",
         [](auto& e) {
             return e.gateway.host;
         }},
        {"gateway/port", "80a",
         [](auto& e) {
             // The whole text must be a number: 80a must not be read as port 80, so the default
             // 443 stays.
             return QString::number(e.gateway.port);
         }},
        {"gateway/tls", "false",
         [](auto& e) {
             // Spells out the unset state, which must differ from a stored false, printed as 0.
             // The value false is well formed; it is refused because the bad host above was
             // ignored too, which leaves the default, remote host in force.
             return e.gateway.useTLS ? QString::number(*e.gateway.useTLS) : QStringLiteral("unset");
         }},
    };
    std::vector<std::pair<const char*, const char*>> values;
    for (const auto& c : cases) {
        values.emplace_back(c.key, c.value);
    }
    // A misspelt key has no field to compare, so it stands outside the table and only its warning
    // is checked.
    values.emplace_back("gateway/prot", "8443");
    const ServiceEndpoints endpoints = readWith(values);
    for (const auto& c : cases) {
        // Compared with untouched defaults, so that a refused value can be seen to leave no trace,
        // not even a partly parsed one.
        EXPECT_EQ(c.field(endpoints), c.field(defaults)) << c.key;
        EXPECT_TRUE(log.contains(kCategory, QString::fromLatin1(c.key))) << c.key;
    }
    EXPECT_TRUE(log.contains(kCategory, QStringLiteral("gateway/prot")));
}

TEST_F(EndpointsFile, PlaintextToTheGatewayOnlyOnThisComputer) {
    // The three spellings of this computer. The word no is accepted as well as false.
    for (const char* host : {"127.0.0.1", "::1", "localhost"}) {
        // Each call sets both keys again, so nothing from the host before is left in the shared
        // file.
        EXPECT_EQ(readWith({{"gateway/host", host}, {"gateway/tls", "no"}}).gateway.useTLS, false) << host;
    }
    // The refused setting goes back to unset and is not turned into true.
    EXPECT_EQ(readWith({{"gateway/host", "gateway.example.test"}, {"gateway/tls", "no"}}).gateway.useTLS,
              std::nullopt);
    // The same remote host with yes is obeyed, so the unset result above comes from refusing
    // plaintext and not from the host.
    EXPECT_EQ(readWith({{"gateway/host", "gateway.example.test"}, {"gateway/tls", "yes"}}).gateway.useTLS,
              true);
}

TEST_F(EndpointsFile, AFileThatCannotBeReadGivesTheDefaults) {
    // Opening a FIFO for reading waits until somebody opens it for writing, and nobody does here.
    // The reader must look at the kind of file before it opens it, or this test hangs.
    ASSERT_EQ(::mkfifo(path().toLocal8Bit().constData(), 0600), 0);
    const ServiceEndpoints fromFifo = ServiceEndpoints::readFile(path());  // would block if it were opened
    EXPECT_EQ(fromFifo.gateway.host, GatewayClient::defaultHost());
    EXPECT_TRUE(log.contains(kCategory, QStringLiteral("not a readable regular file")));

    const QString folderPath = folder.filePath(QStringLiteral("a-folder"));
    ASSERT_TRUE(QDir().mkpath(folderPath));
    // A folder is the other thing that exists but is no regular file; one field stands for the
    // defaults.
    EXPECT_EQ(ServiceEndpoints::readFile(folderPath).signIn.secureToken, SignInEndpoints{}.secureToken);
}

}  // namespace
}  // namespace pelm
