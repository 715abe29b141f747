// Connection displays as the column writer lays them out, and the reachability test against
// a small HTTP server on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cmd/connections/connections.h"

using vn::cmd::ConnectionListParam;
using vn::cmd::VNCLIConnection;

namespace {

template <typename F>
std::string render(F&& display) {
  std::ostringstream out;
  vn::printer::TabWriter w(&out);
  EXPECT_FALSE(display(w));
  w.flush();
  return out.str();
}

VNCLIConnection factoryRec(std::string alias, std::string url, std::string token, bool admin) {
  VNCLIConnection c;
  c.Alias = std::move(alias);
  c.ServerURL = std::move(url);
  c.AccessToken = std::move(token);
  c.IsAdmin = admin;
  return c;
}

const ConnectionListParam kFactoryList{{factoryRec("default", "https://d.example", "0123456789abc", false),
                                        factoryRec("prod", "https://p.example", "abcde", true)},
                                       "prod"};

}  // namespace

TEST(ConnectionDisplay, FactoryListMarksTheCurrentAliasAndHidesShortTokens) {
  EXPECT_EQ(render([](auto& w) { return vn::cmd::displayFactoryConnections(kFactoryList, false, w); }),
            "Alias\t\t URL\t\t\t Token_start\t Admin\n"
            " default \t https://d.example \t 01234567... \t false\n"
            ">prod \t\t https://p.example \t  \t\t true\n");
}

TEST(ConnectionDisplay, FactoryListVerboseBlocksWithoutMarkerOrHeader) {
  VNCLIConnection second = kFactoryList.AvailableConn[1];
  second.LocalBuilderURL = "10.0.0.2";
  second.PkgsDir = "/pk";
  ConnectionListParam p{{kFactoryList.AvailableConn[0], second}, "prod"};
  EXPECT_EQ(render([&](auto& w) { return vn::cmd::displayFactoryConnections(p, true, w); }),
            "Alias:\t\t\t\t default\n"
            "Factory URL:\t\t\t https://d.example\n"
            "Access token:\t\t\t 01234567...\n"
            "Admin:\t\t\t\t false\n"
            "Custom localbuilder URL:\t [Not set]\n"
            "Custom gitpkgs directory:\t [Not set]\n"
            "Custom gitsources directory:\t [Not set]\n"
            "\n"
            "Alias:\t\t\t\t prod\n"
            "Factory URL:\t\t\t https://p.example\n"
            "Access token:\t\t\t \n"
            "Admin:\t\t\t\t true\n"
            "Custom localbuilder URL:\t 10.0.0.2\n"
            "Custom gitpkgs directory:\t /pk\n"
            "Custom gitsources directory:\t [Not set]\n");
}

TEST(ConnectionDisplay, EmptyListsPrintNothing) {
  ConnectionListParam empty{{}, "default"};
  EXPECT_EQ(render([&](auto& w) { return vn::cmd::displayFactoryConnections(empty, false, w); }), "");
  EXPECT_EQ(render([&](auto& w) { return vn::cmd::displayLocalConnections(empty, true, w); }), "");
}

TEST(ConnectionDisplay, LocalBuilderViews) {
  VNCLIConnection lb1;
  lb1.Alias = "lb1";
  lb1.ServerURL = "192.168.1.20";
  VNCLIConnection lb2;
  lb2.Alias = "local_builder";
  lb2.ServerURL = "10.0.0.2:9000";
  lb2.LocalBuilderRootDir = "/home/devel";
  ConnectionListParam p{{lb1, lb2}, "local_builder"};
  EXPECT_EQ(render([&](auto& w) { return vn::cmd::displayLocalConnections(p, false, w); }),
            "Alias\t\t IP\t\t Build_root_directory\n"
            " lb1 \t\t 192.168.1.20 \t [Not set]\n"
            ">local_builder \t 10.0.0.2:9000 \t /home/devel\n");
  EXPECT_EQ(render([&](auto& w) { return vn::cmd::displayOneLocalConnection(lb1, false, w); }),
            "Alias\t IP\t\t Build_root_directory\n"
            "lb1 \t 192.168.1.20 \t [Not set]\n");
  EXPECT_EQ(render([&](auto& w) { return vn::cmd::displayOneLocalConnection(lb2, true, w); }),
            "Alias:\t\t\t local_builder\n"
            "Local-builder IP:\t 10.0.0.2:9000\n"
            "Build root directory:\t /home/devel\n");
}

TEST(ConnectionDisplay, OneFactoryRecordHasItsHeaderAndNoMarker) {
  EXPECT_EQ(
      render([](auto& w) { return vn::cmd::displayOneFactoryConnection(kFactoryList.AvailableConn[1], false, w); }),
      "Alias\t URL\t\t\t Token_start\t Admin\n"
      "prod \t https://p.example \t  \t\t true\n");
}

// ---- quickConnectionCheck --------------------------------------------------------------------

namespace {

// Answers each connection with `status` and records the request line.
struct OneShotServer {
  int fd = -1;
  int port = 0;
  std::thread th;
  std::string requestLine;

  explicit OneShotServer(int status) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    th = std::thread([this, status] {
      {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) return;
        std::string req;
        char buf[1024];
        while (req.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          req.append(buf, static_cast<size_t>(n));
        }
        requestLine = req.substr(0, req.find("\r\n"));
        std::string reply =
            "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        (void)!::write(c, reply.data(), reply.size());
        ::close(c);
      }
    });
  }
  // The request line, once the one request was answered.
  std::string served() {
    if (th.joinable()) th.join();
    return requestLine;
  }
  ~OneShotServer() {
    ::shutdown(fd, SHUT_RDWR);
    if (th.joinable()) th.join();
    ::close(fd);
  }
};

}  // namespace

TEST(QuickConnectionCheck, BuildsTheAddressAndTrustsOnly200) {
  struct Case {
    std::string address;  // "{port}" replaced by the server's port
    std::string port;
    int status;
    bool reachable;
  };
  const Case cases[] = {
      {"127.0.0.1", "{port}", 200, true},
      {"127.0.0.1:{port}", "{port}", 200, true},  // the port is not added twice
      {"127.0.0.1:{port}", "8080", 200, true},    // an address with its own port keeps it
      {"http://127.0.0.1", "{port}", 404, false},
      {"http://127.0.0.1:{port}", "", 500, false},
  };
  for (const Case& c : cases) {
    OneShotServer srv(c.status);
    auto sub = [&](std::string s) {
      auto k = s.find("{port}");
      if (k != std::string::npos) s.replace(k, 6, std::to_string(srv.port));
      return s;
    };
    unsetenv("http_proxy");
    long status = -1;
    auto r = vn::cmd::quickConnectionCheck(sub(c.address), sub(c.port), "version", &status);
    ASSERT_TRUE(r) << c.address << ": " << r.error().message();
    EXPECT_EQ(*r, c.reachable) << c.address;
    EXPECT_EQ(status, c.status) << c.address;
    EXPECT_EQ(srv.served(), "GET /version HTTP/1.1") << c.address;
  }
}

TEST(QuickConnectionCheck, NothingListeningIsAnErrorWithinTheTimeOut) {
  // A port that was just free: connection refused at once.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(fd);
  long status = -1;
  auto r = vn::cmd::quickConnectionCheck("127.0.0.1", std::to_string(port), "version", &status);
  ASSERT_FALSE(r);
  EXPECT_EQ(status, 0);
  EXPECT_NE(r.error().message().find("127.0.0.1:" + std::to_string(port) + "/version"), std::string::npos)
      << r.error().message();
  EXPECT_TRUE(r.error().message().ends_with(": connection refused")) << r.error().message();
}

TEST(ConnectionToolsSuite, ChosenByTheGrandparent) {
  vn::cli::Command root("vn-cli");
  auto& local = root.addCommand(std::make_unique<vn::cli::Command>("local"));
  auto& lc = local.addCommand(std::make_unique<vn::cli::Command>("connections"));
  auto& lcList = lc.addCommand(std::make_unique<vn::cli::Command>("list"));
  auto& fc = root.addCommand(std::make_unique<vn::cli::Command>("connections"));
  auto& fcGet = fc.addCommand(std::make_unique<vn::cli::Command>("get <connection-alias>"));
  auto& deeper = lcList.addCommand(std::make_unique<vn::cli::Command>("deeper"));

  auto l = vn::cmd::getConnectionToolsSuite(lcList);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->Type, "local-builder");
  EXPECT_EQ(l->File, "local_builder.json");
  EXPECT_EQ(l->GlobalFlag, "localbuilderalias");
  auto f = vn::cmd::getConnectionToolsSuite(fcGet);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Type, "factory");
  EXPECT_EQ(f->File, "access_token.json");
  EXPECT_EQ(f->GlobalFlag, "serveralias");
  for (vn::cli::Command* c : {&deeper, &fc, &root}) {
    auto r = vn::cmd::getConnectionToolsSuite(*c);
    ASSERT_FALSE(r) << c->use;
    EXPECT_EQ(r.error().message(), "the connection type cannot be deduced from the command \"" + c->use + "\"");
  }
}
