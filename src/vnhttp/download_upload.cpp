// Downloads to files and streamed multipart uploads. Neither side ever holds a whole file:
// a download writes each received block to a temporary file; an upload produces the multipart
// body block by block while the transfer pulls it (files are opened when their part comes and
// closed as soon as their content is sent).
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utils/files.h"
#include "vnhttp/client.h"

namespace vn::vnhttp {

namespace {

// Gives two lowercase hex digits for each byte. getrandom may deliver fewer bytes than asked or be
// interrupted by a signal, so the loop goes on from got until the whole buffer is filled.
std::string randomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No entropy source at all: fall back on the clock rather than failing the upload.
      auto t = std::chrono::steady_clock::now().time_since_epoch().count();
      // Bytes that getrandom already delivered are kept. The rest take the bytes of the clock
      // value in turn; the xor with i * 131 makes bytes eight places apart differ although they
      // use the same clock byte.
      for (size_t i = got; i < bytes; ++i) raw[i] = static_cast<char>((t >> ((i % 8) * 8)) ^ (i * 131));
      break;
    }
    got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Puts a backslash before quotes and backslashes, so that a quote in a field or file name does not
// close the quoted parameter of Content-Disposition: a"b becomes a\"b.
std::string escapeQuotes(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// The local file of DownloadFile.
class dwnFileResponse : public ResponseSink {
 public:
  explicit dwnFileResponse(utils::AtomicFile& file) : file_(file) {}
  Header& header() override { return Hdr; }
  void writeHeader(int status) override { Status = status; }
  Error write(const char* data, size_t n) override { return file_.write(std::string_view(data, n)); }

  Header Hdr;
  // Keeps 500 when writeHeader is never called, as when no reply came at all; DownloadFile then
  // returns 500 beside the error.
  int Status = 500;

 private:
  utils::AtomicFile& file_;
};

// Fills the sink's head from the reply and passes the body of a 200 reply on to it.
class DownloadHandler : public BodyHandler {
 public:
  DownloadHandler(ResponseSink& sink, std::string_view urlOrPath, const std::vector<std::string>& extra)
      : sink_(sink), urlOrPath_(urlOrPath), extra_(extra) {}

  // The head is handed to the sink before the first block of the body. Any status but 200 leaves
  // the sink untouched here, and DownloadFileIo prepares it later with the status of the error.
  bool onHead(const HTTPResponse& res) override {
    if (res.StatusCode != 200) return false;
    prepare(res, 200);
    return true;
  }
  Error onData(const char* data, size_t n) override {
    if (auto err = sink_.write(data, n)) {
      // Kept apart so that DownloadFileIo can return the sink's own failure instead of what
      // handleRequest reports for the broken transfer.
      writeErr = err;
      return err;
    }
    return {};
  }

  // Works once: after a 200 reply went through onHead, the later call from DownloadFileIo does
  // nothing, so the sink never gets a second head.
  void prepare(const HTTPResponse& res, int status) {
    if (prepared) return;
    prepared = true;
    std::string cd = headerGet(res.Hdr, "Content-Disposition");
    if (cd.empty()) {
      // Without a Content-Disposition in the reply, the name comes from the last path element of
      // the address: "/files/report.pdf?v=2" gives "attachment; filename=report.pdf".
      std::string_view name = urlOrPath_;
      name = name.substr(0, name.find_first_of("?#"));
      cd = "attachment; filename=" + baseName(name);
    }
    headerSet(sink_.header(), "Content-Disposition", cd);
    std::vector<std::string> names{"Date"};
    // The body of an error reply is not passed on, so the headers that describe a body are left
    // out for it. Date and the caller's extra names are copied in both cases.
    if (status < 400) {
      for (const char* n : {"Content-Length", "Content-Type", "Transfer-Encoding", "Content-Transfer-Encoding"})
        names.emplace_back(n);
    }
    names.insert(names.end(), extra_.begin(), extra_.end());
    HeaderCopy(sink_, names, res);
    // Comes last, since the sink's header table must be complete when the status is written.
    sink_.writeHeader(status);
  }

  bool prepared = false;
  Error writeErr;

 private:
  ResponseSink& sink_;
  std::string urlOrPath_;
  std::vector<std::string> extra_;
};

// The multipart/form-data body (RFC 7578) of one or several files, produced as it is read.
class MultipartBody : public Reader {
 public:
  // One file of the body, with one source set: UploadFileReader fills borrowed, UploadFile fills
  // owned and UploadFiles fills path. read() opens path only when both pointers are empty.
  struct Part {
    std::string field;
    std::string fileName;
    Reader* borrowed = nullptr;     // a stream of the caller
    std::unique_ptr<Reader> owned;  // or one of ours, closed once its content is sent
    std::string path;               // or a file opened when its part comes
  };
  enum class Step { Open, Copy };
  // Turns the failure of a step into the error that ends the body (and logs it).
  using Failure = std::function<Error(Step, const Part&, const Error&)>;

  // 30 random bytes make a boundary of 60 hex digits, under the 70 characters that MIME allows.
  MultipartBody(std::vector<Part> parts, Failure onFailure)
      : parts_(std::move(parts)), onFailure_(std::move(onFailure)), boundary_(randomHex(30)) {}

  // The header must name the very boundary that read() writes, so it has to come from the same
  // object as the body.
  std::string contentType() const { return "multipart/form-data; boundary=" + boundary_; }

  // Runs a small state machine. Between prepares the delimiter and headers of the next part,
  // InPart copies its content, and Done follows the closing delimiter. Two files a and b give:
  // --B, headers, content of a, CRLF --B, headers, content of b, CRLF --B--. A result of 0 tells
  // the transfer that the body has ended.
  Result<size_t> read(char* buf, size_t n) override {
    // A failure is final: later reads repeat the same error instead of resuming in the middle of a
    // part.
    if (failed_) return fail(failed_);
    for (;;) {
      // Prepared text goes out before the state is looked at, because the state has already moved
      // on to InPart or Done. When n is smaller than the text, the rest waits for the next call:
      // 150 bytes read with n = 100 go out as 100, then 50.
      if (pendingOff_ < pending_.size()) {
        size_t k = std::min(n, pending_.size() - pendingOff_);
        std::memcpy(buf, pending_.data() + pendingOff_, k);
        pendingOff_ += k;
        return k;
      }
      if (state_ == State::Done) return size_t{0};
      if (state_ == State::Between) {
        if (next_ == parts_.size()) {
          setPending("\r\n--" + boundary_ + "--\r\n");
          state_ = State::Done;
          continue;
        }
        Part& p = parts_[next_];
        // The file is opened before the headers of its part are prepared, so a file that cannot be
        // opened leaves no started part behind.
        if (!p.borrowed && !p.owned) {
          auto f = FileReader::open(p.path);
          if (!f) return stop(Step::Open, p, f.error());
          p.owned = std::move(*f);
        }
        // The CRLF before a delimiter belongs to the delimiter and ends the previous content; the
        // first part has nothing before it and goes without.
        setPending((next_ == 0 ? "--" : "\r\n--") + boundary_ + "\r\nContent-Disposition: form-data; name=\"" +
                   escapeQuotes(p.field) + "\"; filename=\"" + escapeQuotes(p.fileName) +
                   "\"\r\nContent-Type: application/octet-stream\r\n\r\n");
        state_ = State::InPart;
        continue;
      }
      // In a part: its content goes straight into the transfer's buffer.
      Part& p = parts_[next_];
      Reader* r = p.borrowed ? p.borrowed : p.owned.get();
      auto got = r->read(buf, n);
      if (!got) return stop(Step::Copy, p, got.error());
      if (*got > 0) return *got;
      // The end of one file must not be returned as 0, which would end the whole body. The file is
      // closed and the loop goes on with the next delimiter; an empty file thus becomes a part
      // with headers and no content.
      p.owned.reset();
      ++next_;
      state_ = State::Between;
    }
  }

 private:
  enum class State { Between, InPart, Done };

  void setPending(std::string s) {
    pending_ = std::move(s);
    pendingOff_ = 0;
  }
  // Records the error for later reads and closes our own reader. A borrowed stream is left to its
  // caller.
  std::unexpected<Error> stop(Step step, Part& p, const Error& cause) {
    failed_ = onFailure_ ? onFailure_(step, p, cause) : cause;
    p.owned.reset();
    return fail(failed_);
  }

  std::vector<Part> parts_;
  Failure onFailure_;
  std::string boundary_;
  std::string pending_;
  size_t pendingOff_ = 0;
  State state_ = State::Between;
  size_t next_ = 0;
  Error failed_;
};

}  // namespace

// ---- Downloads -----------------------------------------------------------------------------

std::pair<int, Error> HTTPClient::DownloadFile(std::string_view urlOrPath, const std::string& localPath, bool absolute,
                                               std::string_view contentType, const Options& opts) {
  // The body goes to a temporary file beside the target, which replaces the target only once
  // the whole body of a 200 reply is there. An existing file keeps its mode (a key file must
  // not become readable by others).
  auto file = utils::AtomicFile::create(localPath, utils::kDownloadedFile);
  // Without a temporary file no request is sent.
  if (!file) return {500, file.error()};
  dwnFileResponse sink(*file);
  Error err = DownloadFileIo(urlOrPath, sink, absolute, contentType, {}, opts);
  // The target is replaced only here. A failed commit falls through to discard() like any other
  // failure. When a 200 reply breaks off or cannot be written, the returned pair is 200 with an
  // error, so callers must test the error and not only the number.
  if (!err && sink.Status == 200) {
    err = file->commit();
    if (!err) return {200, {}};
  }
  file->discard();
  if (!err) err = Error::make("{} status received", sink.Status);
  return {sink.Status, err};
}

Error HTTPClient::DownloadFileIo(std::string_view urlOrPath, ResponseSink& sink, bool absolute,
                                 std::string_view contentType, const std::vector<std::string>& extraHeaders,
                                 const Options& opts) {
  Parsed p = readOptions(opts);
  std::string url = absolute ? escapeURLText(urlOrPath) : escapeURLText(formatURL(urlOrPath, p.ignorePrefix));
  std::function<void()> done;
  // True only for an absolute address outside the client's own origin. It is worked out before the
  // next call, which takes url by move.
  const bool anonymous = absolute && !isOwnOrigin(url);
  auto req = registerRequest("GET", std::move(url), Duration::zero(), done);
  req->Anonymous = anonymous;
  if (!contentType.empty()) headerSet(req->Hdr, "Content-Type", std::string(contentType));
  if (p.hasQuery) req->URL = mergeQuery(req->URL, p.query);

  DownloadHandler handler(sink, urlOrPath, extraHeaders);
  std::optional<HTTPResponse> res;
  Error err = handleRequest(*req, res, &handler);
  // Called before any of the returns below, so it runs for success and failure alike.
  done();
  // The sink's failure comes first. Without a reply there is no head to pass on. Otherwise the
  // sink gets the status of the HTTP error, such as 404, or 500 for an error that carries none;
  // after an accepted 200 this last prepare() changes nothing.
  if (handler.writeErr) return handler.writeErr;
  if (!res) return err;
  int status = 200;
  if (err) status = HTTPError::from(err) ? HTTPError::from(err)->StatusCode : 500;
  handler.prepare(*res, status);
  return err;
}

// ---- Uploads -------------------------------------------------------------------------------

Error HTTPClient::UploadBody(Reader& body, std::string_view contentType, std::string_view path, const ReplyInto& result,
                             const Options& opts) {
  Parsed p = readOptions(opts);
  std::function<void()> done;
  auto req = registerRequest("POST", escapeURLText(formatURL(path, p.ignorePrefix)), Duration::zero(), done);
  // Only a pointer is stored: body must live until handleRequest returns, which the upload methods
  // below ensure by keeping it in a local variable.
  req->BodyStream = &body;
  headerSet(req->Hdr, "Content-Type", std::string(contentType));
  if (p.hasQuery) req->URL = mergeQuery(req->URL, p.query);
  std::optional<HTTPResponse> res;
  Error err = handleRequest(*req, res);
  done();
  if (err) return err;
  std::string reply = ResponseToBArray(*res);
  if (result.wanted()) return result.decode(reply);
  return {};
}

namespace {
// The returned function holds a reference to the client, so it must not outlive it; here it lives
// in a body local to one method of that client.
MultipartBody::Failure singleFileFailure(const HTTPClient& c) {
  return [&c](MultipartBody::Step step, const MultipartBody::Part& p, const Error& cause) {
    const char* what =
        step == MultipartBody::Step::Open ? "error creating form file: " : "error copying file content: ";
    c.logf(kLevelError, "single file upload of '{}': {}{}", p.fileName, what, cause.message());
    return cause.wrap(what);
  };
}
}  // namespace

Error HTTPClient::UploadFile(const std::string& localPath, std::string_view path, std::string_view field,
                             const ReplyInto& result, const Options& opts) {
  // Opened before the request is made, so a missing file fails without any network traffic.
  auto f = FileReader::open(localPath);
  if (!f) return f.error();
  std::vector<MultipartBody::Part> parts(1);
  parts[0].field = std::string(field);
  parts[0].fileName = baseName(localPath);
  parts[0].owned = std::move(*f);
  MultipartBody body(std::move(parts), singleFileFailure(*this));
  return UploadBody(body, body.contentType(), path, result, opts);
}

Error HTTPClient::UploadFileReader(Reader& stream, std::string_view name, std::string_view path, std::string_view field,
                                   const ReplyInto& result, const Options& opts) {
  std::vector<MultipartBody::Part> parts(1);
  parts[0].field = std::string(field);
  parts[0].fileName = baseName(name);
  // The stream is neither owned nor closed here, and it must stay valid during the call.
  parts[0].borrowed = &stream;
  MultipartBody body(std::move(parts), singleFileFailure(*this));
  return UploadBody(body, body.contentType(), path, result, opts);
}

Error HTTPClient::UploadFiles(const std::vector<std::string>& localPaths, std::string_view path, std::string_view field,
                              const ReplyInto& result, const Options& opts) {
  auto start = std::chrono::steady_clock::now();
  std::vector<MultipartBody::Part> parts;
  for (const auto& lp : localPaths) {
    MultipartBody::Part p;
    p.field = std::string(field);
    p.fileName = baseName(lp);
    // Only the path is stored, so at most one of these files is open at a time. A third file that
    // cannot be opened is noticed only once the first two have been read, and its error ends the
    // whole body.
    p.path = lp;
    parts.push_back(std::move(p));
  }
  MultipartBody body(
      std::move(parts), [this](MultipartBody::Step step, const MultipartBody::Part& p, const Error& cause) {
        if (step == MultipartBody::Step::Open)
          logf(kLevelError, "error opening '{}' file: {}", p.path, cause.message());
        else
          logf(kLevelError, "several files upload: error copying the content of '{}': {}", p.path, cause.message());
        return cause;
      });
  Error err = UploadBody(body, body.contentType(), path, result, opts);
  logf(kLevelDebug, "UploadFiles, elapse {}",
       durationText(std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start)));
  return err;
}

}  // namespace vn::vnhttp
