// wss: a test CA and a certificate for "localhost" made with openssl for this run. The
// channel is trusted only through that CA and only under the name in the certificate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "test_support.h"
#include "vnwss/wsmanager.h"

namespace vn::wss {
namespace {

using namespace std::chrono_literals;
using test::json;
using test::LogFile;
using test::NodeDriver;
using test::waitUntil;

// Checks that a wss connection is accepted only when the server certificate chains to the given CA
// and names the host in the URL. A TestPKI makes the CA and the server certificate in a temporary
// directory, and NodeDriver is started with those paths, so the TestPKI has to be built and its ok
// flag checked first. tryConnect then opens a WSManager against the driver, runs an optional step
// while the channel is up and closes it. The handshakes counted by the driver show how far each
// client got.
class TestPKI {
 public:
  explicit TestPKI(const std::string& serverName = "localhost") {
    char tmpl[] = "/tmp/vn-ws-pki-XXXXXX";
    dir = mkdtemp(tmpl);
    // set -e ends the script at the first command that fails, so its exit status speaks for every
    // openssl step and ok cannot be true with only half the files made.
    std::string script = "set -e; cd '" + dir +
                         "'\n"
                         "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key "
                         "-out ca.pem -days 2 -subj '/CN=vn-cli test CA' "
                         "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign\n"
                         "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key "
                         "-out srv.csr -subj '/CN=" +
                         serverName +
                         "'\n"
                         "printf 'subjectAltName=DNS:" +
                         serverName +
                         "\\nbasicConstraints=CA:FALSE\\n"
                         "extendedKeyUsage=serverAuth\\n' > ext.cnf\n"
                         "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 "
                         "-extfile ext.cnf\n";
    // The shell started by system() expands the variable inside double quotes, so the script
    // reaches the inner sh as one argument, newlines and single quotes intact, with no further
    // escaping.
    std::string cmd = "sh -c \"$VN_PKI_SCRIPT\" >/dev/null 2>&1";
    setenv("VN_PKI_SCRIPT", script.c_str(), 1);
    ok = std::system(cmd.c_str()) == 0;
    unsetenv("VN_PKI_SCRIPT");
  }
  ~TestPKI() { std::filesystem::remove_all(dir); }
  std::string dir;
  bool ok = false;
};

struct Outcome {
  Error err;
  bool connected = false;
};

Outcome tryConnect(const std::string& url, const std::string& caFile, LogFile& log,
                   std::function<void(WSManager&)> whileUp = nullptr) {
  TransportSettings t;
  t.caFile = caFile;
  t.receiveTimeout = 5s;
  WSReconnectParams rp;
  rp.ReconnectTriesNb = 0;
  WSManager m(url, WSCookieDesc{"vn-sid", [] { return Result<std::string>("s"); }}, &log.logger, {}, rp, t);
  Outcome o;
  o.err = m.ConnectWebSocket("");
  if (!o.err) {
    // A return without error does not yet prove that the channel is up, so the status is polled
    // for up to 5 seconds.
    o.connected = waitUntil([&] { return m.status() == ConnectionStatus::CONNECTED; }, 5s);
    // If that wait times out, whileUp is skipped without a failure here; a caller that puts its
    // checks in it must also check connected.
    if (o.connected && whileUp) whileUp(m);
    EXPECT_FALSE(m.CloseWebSocket());
  }
  return o;
}

TEST(WSManagerTLS, VerifiesTheCertificateAndTheHostName) {
  TestPKI pki;
  ASSERT_TRUE(pki.ok) << "openssl could not make the test certificates";
  NodeDriver d(json{{"tls", {{"cert", pki.dir + "/srv.pem"}, {"key", pki.dir + "/srv.key"}}}});
  std::string ca = pki.dir + "/ca.pem";
  std::string port = std::to_string(d.port);

  {
    SCOPED_TRACE("trusted CA, name in the certificate");
    LogFile log;
    std::atomic<int> got{0};
    Outcome o = tryConnect("https://localhost:" + port + "/api", ca, log, [&](WSManager& m) {
      // An ASSERT inside this lambda leaves only the lambda, though the failure is still recorded.
      // The callback is registered before the emit, or the event could pass unheard.
      ASSERT_FALSE(
          m.RecordEventCallBack("event:tls", [&](const Channel&, const ojson& a) { got = a["n"].get<int>(); }));
      d.call({{"op", "emit"}, {"name", "event:tls"}, {"payload", {{"n", 7}}}});
      ASSERT_TRUE(waitUntil([&] { return got.load() == 7; }, 5s));
    });
    ASSERT_FALSE(o.err) << o.err.message();
    EXPECT_TRUE(o.connected);
    json st = d.state();
    ASSERT_EQ(st["handshakes"].size(), 1u);
    EXPECT_EQ(st["handshakes"][0]["servername"], "localhost");  // SNI
  }
  // Each case breaks one condition only: the first keeps the CA but dials an address where the
  // certificate holds just a DNS name, the second keeps the name but passes no CA file.
  struct {
    const char* what;
    std::string url, ca, want;
  } refused[] = {
      {"name not in the certificate", "https://127.0.0.1:" + port, ca, "IP address mismatch"},
      {"untrusted CA", "https://localhost:" + port, "", "certificate verification failed"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    LogFile log;
    Outcome o = tryConnect(c.url, c.ca, log);
    ASSERT_TRUE(o.err);
    EXPECT_NE(o.err.message().find(c.want), std::string::npos) << o.err.message();
  }
  EXPECT_EQ(d.state()["handshakes"].size(), 1u);  // the refused ones never reached socket.io
}

TEST(WSManagerTLS, RefusesACertificateForAnotherName) {
  // The CA is passed as trusted below, so the name is the only thing left to refuse.
  TestPKI pki("other.example");
  ASSERT_TRUE(pki.ok) << "openssl could not make the test certificates";
  NodeDriver d(json{{"tls", {{"cert", pki.dir + "/srv.pem"}, {"key", pki.dir + "/srv.key"}}}});
  LogFile log;
  Outcome o = tryConnect("https://localhost:" + std::to_string(d.port), pki.dir + "/ca.pem", log);
  ASSERT_TRUE(o.err);
  EXPECT_NE(o.err.message().find("hostname mismatch"), std::string::npos) << o.err.message();
  EXPECT_EQ(d.state()["handshakes"].size(), 0u);
}

}  // namespace
}  // namespace vn::wss
