// Downloads and streamed multipart uploads against the fake factory.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "fake_factory.h"
#include "vnhttp/client.h"

namespace vn::vnhttp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Sends downloads and multipart uploads through a real client to the fake factory, then compares
// what landed on disk, in a sink or in the fake's log with what was sent. The helpers here make
// and read test files and give the hex SHA-256 that is held against the hash the fake logs for a
// received part. The fixture shares one fake across the suite and builds a new client and an empty
// directory for the test after resetting it. Several tests aim at failures: the old file must
// survive, no partial file may remain, and an upload that breaks off must reach the fake as
// aborted.
std::string sha256(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    // High four bits first, then the low four: the byte 0xAF becomes "af".
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so the file is flushed and closed by the time the function returns.
void writeFile(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

std::string randomBytes(size_t n) {
  // The fixed seed gives the same bytes in every run, and the data hardly repeats, so a lost or
  // swapped block changes the hash.
  std::mt19937_64 rng(42);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting makes the result comparable with a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

class TransferTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new testing::FakeFactory(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    fake_->reset();
    dir_ = fs::temp_directory_path() / ("vnhttp-xfer-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    HTTPClientConfig c;
    c.URLPrefix = "/api/v1";
    c.HeaderClientKeyName = "vn-sid";
    c.CsrfDisable = true;
    c.RedirectAsError = true;
    c.HeaderAPIKeyName = "Authorization";
    c.Apikey = "Bearer vn-test-token";
    // The upload tests look for a debug line with the elapsed time as well as for error lines.
    c.LogLevel = kLevelDebug;
    c.LogPrefix = "[VNSERVER] ";
    c.LogOut = [this](int, std::string_view l) {
      // logText() takes the same lock, so a test can read the text while a request on another
      // thread is logging.
      std::lock_guard lk(mu_);
      lines_ += std::string(l) + "\n";
    };
    auto r = HTTPNewClient(fake_->url(), c);
    // A fatal failure in SetUp makes the framework skip the test body, so cli_ is not used while
    // null.
    ASSERT_FALSE(r.err);
    cli_ = r.client;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string logText() {
    std::lock_guard lk(mu_);
    return lines_;
  }

  static testing::FakeFactory* fake_;
  fs::path dir_;
  std::shared_ptr<HTTPClient> cli_;
  std::mutex mu_;
  std::string lines_;
};
testing::FakeFactory* TransferTest::fake_ = nullptr;

TEST_F(TransferTest, DownloadReplacesTheFileOnlyOn200) {
  fake_->script({{"method", "GET"}, {"path", "/api/v1/applications/a/file"}, {"body", "hello world"}});
  auto target = dir_ / "out.txt";
  writeFile(target, "old content");
  ::chmod(target.c_str(), 0600);
  auto [status, err] =
      cli_->DownloadFile("/applications/a/file", target.string(), false, "application/json, text/plain",
                         {QueryEntries{{"name", "spec file.spec"}, {"env", "default"}}});
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(readFile(target), "hello world");
  // The content arrived and no temporary file was left beside it.
  EXPECT_EQ(names(dir_), std::vector<std::string>{"out.txt"});
  struct stat st {};
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "an existing file keeps its mode";
  auto log = fake_->log();
  // The entries are ordered by name, env before name, and the space is sent as "+".
  EXPECT_EQ(log[0]["query"], "env=default&name=spec+file.spec");
  EXPECT_EQ(log[0]["headers"]["content-type"], "application/json, text/plain");

  // A new file gets 0666 less the umask.
  mode_t um = ::umask(022);
  auto fresh = dir_ / "fresh.bin";
  // The flag set to true makes the client take the address as it stands, without adding the host
  // or "/api/v1".
  auto [s2, e2] = cli_->DownloadFile(fake_->root() + "/__fake/blob?size=3000000", fresh.string(), true, "");
  ::umask(um);
  ASSERT_FALSE(e2) << e2.message();
  EXPECT_EQ(s2, 200);
  std::string got = readFile(fresh);
  ASSERT_EQ(got.size(), 3000000u);
  // The expected byte at index i is (i * 7 + 3) mod 256. 1048576 is a multiple of 256 and drops
  // out, so index 1048586 gives 10 * 7 + 3 = 73. A block lost or repeated on the way would usually
  // break this.
  EXPECT_EQ(static_cast<unsigned char>(got[1048576 + 10]), static_cast<unsigned char>((10 * 7 + 3) & 0xff));
  ::stat(fresh.c_str(), &st);
  // The umask was fixed at 022 for the call, so 0666 becomes 0644 whatever the user's own setting
  // is.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(TransferTest, FailedDownloadsLeaveNothingBehind) {
  // Downloads turn an error reply into the same texts as _Request does, and return the reply's
  // status beside them.
  struct Case {
    int status;
    json body;
    std::string want;
  } cases[] = {
      {404, "not here", "invalid endpoint or API call"},
      {401, {{"error", "expired"}}, "401 Unauthorized"},
      {403, "no", "403 Forbidden"},
      {500, {{"error", "E"}, {"detailed_error", "D"}}, "E - D"},
  };
  auto target = dir_ / "keep.txt";
  writeFile(target, "precious");
  for (const auto& c : cases) {
    fake_->script({{"method", "GET"}, {"path", "/api/v1/dl"}, {"status", c.status}, {"body", c.body}, {"times", 1}});
    auto [status, err] = cli_->DownloadFile("/dl", target.string(), false, "");
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(err.message(), c.want);
    // The target may be replaced only after a 200, so an error body must not reach it, nor leave a
    // second file in the directory.
    EXPECT_EQ(readFile(target), "precious");
    EXPECT_EQ(names(dir_), std::vector<std::string>{"keep.txt"});
  }
  // A refused redirect and an unreachable server: status 500 and the transport error.
  fake_->script({{"method", "GET"}, {"path", "/api/v1/moved"}, {"status", 302}, {"headers", {{"Location", "/x"}}}});
  auto [s1, e1] = cli_->DownloadFile("/moved", (dir_ / "new.txt").string(), false, "");
  EXPECT_EQ(s1, 500);
  EXPECT_TRUE(e1.message().ends_with("redirect")) << e1.message();
  // Nothing is expected to listen on port 1, so the connection is refused and there is no reply
  // status to pass on.
  auto [s2, e2] = cli_->DownloadFile("http://127.0.0.1:1/file", (dir_ / "new.txt").string(), true, "");
  EXPECT_EQ(s2, 500);
  EXPECT_NE(e2.message().find("connection refused"), std::string::npos) << e2.message();
  EXPECT_EQ(names(dir_), std::vector<std::string>{"keep.txt"});
  // A file that cannot be created fails before any request.
  fake_->reset();
  auto [s3, e3] = cli_->DownloadFile("/dl", (dir_ / "no-dir" / "f").string(), false, "");
  EXPECT_EQ(s3, 500);
  EXPECT_NE(e3.message().find("no such file or directory"), std::string::npos) << e3.message();
  // The log was cleared just before, so zero entries show that the local file is tried before the
  // server is contacted.
  EXPECT_EQ(fake_->log().size(), 0u);
}

TEST_F(TransferTest, DownloadIoFillsTheSink) {
  struct Sink : ResponseSink {
    Header h;
    // Starts at a value that neither reply has, so 200 or 404 later proves that writeHeader was
    // called.
    int status = 500;
    std::string body;
    Header& header() override { return h; }
    void writeHeader(int s) override { status = s; }
    Error write(const char* d, size_t n) override {
      // Appends, because a body may come in more than one piece.
      body.append(d, n);
      return {};
    }
  };
  fake_->script({{"method", "GET"},
                 {"path", "/api/v1/builds/7/logs.tar"},
                 {"body", "LOGS"},
                 {"headers", {{"X-Extra", "e1"}, {"Content-Type", "application/x-tar"}}}});
  Sink sink;
  // The last argument names further reply headers to pass on to the sink.
  ASSERT_FALSE(cli_->DownloadFileIo("/builds/7/logs.tar", sink, false, "", {"X-Extra"}));
  EXPECT_EQ(sink.status, 200);
  EXPECT_EQ(sink.body, "LOGS");
  // The reply has no such header, so the name is taken from the last segment of the path.
  EXPECT_EQ(headerGet(sink.h, "Content-Disposition"), "attachment; filename=logs.tar");
  EXPECT_EQ(headerGet(sink.h, "Content-Type"), "application/x-tar");
  EXPECT_EQ(headerGet(sink.h, "Content-Length"), "4");
  EXPECT_FALSE(headerGet(sink.h, "Date").empty());
  EXPECT_EQ(headerGet(sink.h, "X-Extra"), "e1");

  // An error reply reaches the sink as a status and headers only.
  fake_->script({{"method", "GET"},
                 {"path", "/api/v1/builds/8/logs.tar"},
                 {"status", 404},
                 {"body", "nope"},
                 {"headers", {{"Content-Disposition", "attachment; filename=x"}}}});
  Sink bad;
  Error err = cli_->DownloadFileIo("/builds/8/logs.tar", bad, false, "", {});
  EXPECT_EQ(err.message(), "invalid endpoint or API call");
  EXPECT_EQ(bad.status, 404);
  EXPECT_EQ(bad.body, "");
  // The reply's own value is kept here; the path would have given logs.tar.
  EXPECT_EQ(headerGet(bad.h, "Content-Disposition"), "attachment; filename=x");
  // The body is withheld, so its length must not be announced either.
  EXPECT_FALSE(headerHas(bad.h, "Content-Length"));
}

TEST_F(TransferTest, ThreeFilesInOneChunkedMultipartRequest) {
  fake_->script({{"method", "POST"}, {"path", "/api/v1/applications/a/file"}, {"body", {{"id", "a"}}}});
  // 6291456 bytes, too much to go out in one piece, next to a tiny file and an empty one, which
  // must still get a part.
  std::string small = "Name: demo\nVersion: 1\n", big = randomBytes(6 << 20);
  writeFile(dir_ / "demo.spec", small);
  writeFile(dir_ / "empty", "");
  writeFile(dir_ / "sources.tar.gz", big);
  ojson reply;
  Error err = cli_->UploadFiles(
      {(dir_ / "demo.spec").string(), (dir_ / "empty").string(), (dir_ / "sources.tar.gz").string()},
      "/applications/a/file", "file", &reply, {QueryEntries{{"package_active_branch", "main"}, {"env", "default"}}});
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(reply["id"], "a");
  auto log = fake_->log();
  ASSERT_EQ(log.size(), 1u);
  const auto& e = log[0];
  EXPECT_EQ(e["query"], "env=default&package_active_branch=main");
  // The body is streamed without announcing its total length.
  EXPECT_TRUE(e["chunked"].get<bool>());
  EXPECT_TRUE(e["multipartComplete"].get<bool>());
  EXPECT_TRUE(e["headers"]["content-type"].get<std::string>().starts_with("multipart/form-data; boundary="));
  ASSERT_EQ(e["parts"].size(), 3u);
  std::vector<std::pair<std::string, std::string>> want{{"demo.spec", small}, {"empty", ""}, {"sources.tar.gz", big}};
  // Parts must arrive in the order the paths were given, under the same field name.
  for (size_t i = 0; i < 3; ++i) {
    const auto& p = e["parts"][i];
    EXPECT_EQ(p["name"], "file");
    EXPECT_EQ(p["filename"], want[i].first);
    EXPECT_EQ(p["contentType"], "application/octet-stream");
    EXPECT_EQ(p["size"], want[i].second.size());
    EXPECT_EQ(p["sha256"], sha256(want[i].second)) << want[i].first;
  }
  EXPECT_NE(logText().find("DEBUG: [VNSERVER] UploadFiles, elapse "), std::string::npos);
}

TEST_F(TransferTest, MissingSecondFileFailsAfterTheFirstPart) {
  std::string first = randomBytes(200000);
  writeFile(dir_ / "first.bin", first);
  writeFile(dir_ / "third.bin", "third");
  auto missing = (dir_ / "missing.bin").string();
  // The third file must never be opened.
  int in = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(in, 0);
  // The watch is added after the file was written, so an open event can come only from the upload.
  ASSERT_GE(inotify_add_watch(in, (dir_ / "third.bin").c_str(), IN_OPEN), 0);

  Error err =
      cli_->UploadFiles({(dir_ / "first.bin").string(), missing, (dir_ / "third.bin").string()}, "/upload", "file");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "Post \"" + fake_->url() + "/api/v1/upload\": open " + missing + ": no such file or directory");
  char buf[4096];
  // The descriptor is non-blocking, so with no event waiting the read returns -1 instead of
  // blocking.
  EXPECT_LT(::read(in, buf, sizeof buf), 0) << "the third file was opened";
  ::close(in);
  EXPECT_NE(logText().find("ERROR: [VNSERVER] error opening '" + missing + "' file: open " + missing +
                           ": no such file or directory"),
            std::string::npos)
      << logText();

  // The client returns as soon as it gives up, perhaps before the fake has noticed the broken
  // connection, so the test waits for the entry.
  auto log = fake_->waitLog(1);
  ASSERT_EQ(log.size(), 1u);
  const auto& e = log[0];
  EXPECT_TRUE(e["aborted"].get<bool>());
  // The first part was complete when the second file failed to open; its hash below matches the
  // whole file.
  ASSERT_EQ(e["parts"].size(), 1u);
  EXPECT_EQ(e["parts"][0]["filename"], "first.bin");
  EXPECT_EQ(e["parts"][0]["sha256"], sha256(first));
}

TEST_F(TransferTest, EachFileIsClosedOnceItsPartIsSent) {
  fake_->script({{"method", "POST"}, {"path", "/api/v1/upload"}, {"body", json::object()}});
  writeFile(dir_ / "one.bin", randomBytes(1 << 20));
  auto fifo = dir_ / "two.pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Starts as true, so the check fails unless the feeder got past its open and found the file
  // closed.
  bool oneStillOpen = true;
  std::thread feeder([&] {
    // Opening the pipe for writing waits until the upload opens it for its part: by then the
    // first file's part is sent and the file must be closed.
    int w = ::open(fifo.c_str(), O_WRONLY);
    oneStillOpen = false;
    // The client runs in this process, so its open files appear among these links.
    for (auto& e : fs::directory_iterator("/proc/self/fd")) {
      // A descriptor can be closed between listing it and reading its link; the error code lets
      // the loop skip it instead of throwing.
      std::error_code ec;
      auto target = fs::read_symlink(e.path(), ec);
      if (!ec && target == dir_ / "one.bin") oneStillOpen = true;
    }
    // These four bytes are the second part's content; closing the pipe afterwards marks its end.
    ssize_t n = ::write(w, "tail", 4);
    (void)n;
    ::close(w);
  });
  Error err = cli_->UploadFiles({(dir_ / "one.bin").string(), fifo.string()}, "/upload", "file");
  // Joining first makes it safe to read oneStillOpen, which the feeder sets without a lock.
  feeder.join();
  ASSERT_FALSE(err) << err.message();
  EXPECT_FALSE(oneStillOpen);
  auto log = fake_->log();
  ASSERT_EQ(log[0]["parts"].size(), 2u);
  EXPECT_EQ(log[0]["parts"][1]["text"], "tail");
}

TEST_F(TransferTest, SingleFileUploads) {
  fake_->script({{"method", "POST"}, {"path", "/api/v1/projects/p/import"}, {"body", {{"state", "ok"}}}});
  writeFile(dir_ / "export.tar.gz", "archive");
  ojson reply;
  ASSERT_FALSE(cli_->UploadFile((dir_ / "export.tar.gz").string(), "/projects/p/import", "archive", &reply));
  EXPECT_EQ(reply["state"], "ok");

  // A stream that fails part way.
  struct Failing : Reader {
    // The first read delivers up to 1000 bytes and the next one fails, so the error strikes when
    // part of the body has been handed over.
    int calls = 0;
    Result<size_t> read(char* buf, size_t n) override {
      if (calls++ == 0) {
        std::memset(buf, 'z', std::min<size_t>(n, 1000));
        return std::min<size_t>(n, 1000);
      }
      return fail("disk gone");
    }
  } failing;
  // The content comes from the reader, so the path need not exist; its last segment becomes the
  // file name of the part.
  Error err = cli_->UploadFileReader(failing, "/tmp/some/stream.bin", "/projects/p/import", "archive");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().ends_with(": error copying file content: disk gone")) << err.message();
  EXPECT_NE(
      logText().find("ERROR: [VNSERVER] single file upload of 'stream.bin': error copying file content: disk gone"),
      std::string::npos)
      << logText();

  // A missing file fails before any request; an HTTP error is the upload's error.
  EXPECT_EQ(cli_->UploadFile((dir_ / "nope").string(), "/projects/p/import", "archive").message(),
            "open " + (dir_ / "nope").string() + ": no such file or directory");
  fake_->script({{"method", "POST"},
                 {"path", "/api/v1/projects/q/import"},
                 {"status", 500},
                 {"body", {{"error", "bad archive"}}}});
  EXPECT_EQ(cli_->UploadFile((dir_ / "export.tar.gz").string(), "/projects/q/import", "archive").message(),
            "bad archive");

  // Three uploads reached the fake: the good one, the broken stream and the one answered with 500.
  // The missing file sent nothing. Waiting is needed because an aborted request may be logged
  // late.
  auto log = fake_->waitLog(3);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["parts"][0]["name"], "archive");
  EXPECT_EQ(log[0]["parts"][0]["filename"], "export.tar.gz");
  EXPECT_EQ(log[0]["parts"][0]["text"], "archive");
  // Found by its flag rather than by position, as the late entry may come after the one that
  // followed it.
  auto aborted = std::find_if(log.begin(), log.end(), [](const json& e) { return e["aborted"].get<bool>(); });
  ASSERT_NE(aborted, log.end());
  EXPECT_EQ((*aborted)["parts"][0]["filename"], "stream.bin");
  // Exactly what the first read delivered before the failure.
  EXPECT_EQ((*aborted)["parts"][0]["size"], 1000);
  EXPECT_EQ(cli_->RunningRequests(), 0u);
}

}  // namespace
}  // namespace vn::vnhttp
