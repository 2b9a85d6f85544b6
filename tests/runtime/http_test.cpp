// tests/runtime/http_test.cpp — HTTP requests against the loopback servers of
// tests/support/http_test_server.py: what goes on the wire, body limits, redirects, proxies,
// time limits, TLS refusal, and the HTTP job.

#include "runtime/http.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <any>
#include <cctype>
#include <sstream>
#include <thread>

#include "runtime/jobs.h"
#include "runtime/process.h"
#include "tests/runtime/os_test_support.h"

// Starts one Python child that serves several loopback ports for the whole suite, sends real
// requests to it and judges the client by the replies. The /echo path returns the request as it
// arrived, so a test reads the wire text out of reply.body. Port a is the usual target, b plays
// the other origin, and two more ports act as proxies. Job tests start a job under an id, wait for
// it, then read its status, output and parsed JSON by that id. To show that something was not
// sent, tests compare two readings of the server's request counter.
extern char** environ;

namespace zv {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;

// A proxy variable left over from the machine would take the loopback requests away from the test
// servers, so both spellings of each name are cleared.
constexpr const char* kProxyVariables[] = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy",
                                           "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"};

// The five servers of one test process; stopped by closing their standard input.
struct Servers {
  // The ports are parsed in this order with tls last, so a nonzero tls means the four before it
  // were read too.
  int a = 0, b = 0, proxy1 = 0, proxy2 = 0, tls = 0;
  // Stays -1 when the pipes can't be made, which tells the teardown that there is no child to wait
  // for.
  pid_t pid = -1;
  int stdin_fd = -1;

  // The path is appended as it stands: it must begin with a slash, and an address inside its query
  // must already be percent-encoded.
  std::string url(int port, std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
  }
};

// Never returns null. If a pipe or the spawn fails, or the child prints nothing, the ports stay 0
// and SetUp fails each test with a clear message. The caller owns the result.
Servers* start_servers() {
  auto* servers = new Servers;
  int to_child[2], from_child[2];
  // Close-on-exec keeps the raw pipe ends out of the child. If it inherited the write end of its
  // own standard input, closing ours would never give it an end of file, and the teardown would
  // hang.
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return servers;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 don't carry the close-on-exec flag, so descriptors 0 and 1 survive
  // into Python while the originals vanish.
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  // posix_spawn takes a path and doesn't search PATH itself, so the lookup comes first; argv[0] is
  // only the plain name.
  const std::string python = find_in_path("python3");
  const std::string script = std::string(ZOVRA_TEST_TOOLS_DIR) + "/support/http_test_server.py";
  char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()), nullptr};
  const int rc = posix_spawn(&servers->pid, python.c_str(), &actions, nullptr, argv, environ);
  // The child's ends are closed in this process next. With from_child[1] still open here, a child
  // that died early would give no end of file, and the read below would sit out its whole timeout.
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  // Stored before the result of the spawn is checked, so the teardown closes it on that path too.
  servers->stdin_fd = to_child[1];
  if (rc != 0) return servers;
  std::string line;
  // The port line is read byte by byte until a newline, an end of file or 20 s of silence. The
  // timeout holds for each byte, not for the whole line.
  pollfd ready{from_child[0], POLLIN, 0};
  char c = 0;
  while (::poll(&ready, 1, 20000) > 0 && ::read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(from_child[0]);
  // Expects one word and then five numbers. A short or empty line makes an extraction fail, which
  // also stops those after it, so the remaining ports keep 0.
  std::istringstream words(line);
  std::string tag;
  words >> tag >> servers->a >> servers->b >> servers->proxy1 >> servers->proxy2 >> servers->tls;
  return servers;
}

// The servers last for the suite, the cleared variables for one test only, because gtest builds a
// new fixture object for each test.
class Http : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servers_ = start_servers(); }
  // Standard input has to be closed before the wait: the child runs until it sees the end of file,
  // so the other order would block forever.
  static void TearDownTestSuite() {
    ::close(servers_->stdin_fd);
    // Without the check a pid of -1 would make waitpid wait for any child of this process.
    if (servers_->pid > 0) ::waitpid(servers_->pid, nullptr, 0);
    delete servers_;
  }
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against port 0.
    ASSERT_NE(servers_->tls, 0) << "the test servers did not start";
    // The machine's own proxy settings must not reach the loopback servers.
    for (const char* name : kProxyVariables) cleared_.emplace_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
  const Servers& s() const { return *servers_; }
  // Several tests count on the default body: the redirect tests look for "{}" at the end of the
  // echoed request.
  HttpReply post(int port, std::string_view path, std::vector<std::string> headers = {}, std::string_view body = "{}") {
    return http_request(s().url(port, path), body, headers);
  }
  // The counting request counts itself, so two readings differ by one more than the requests
  // between them: 7, then one request, then 9. A reply that isn't a number makes stoi throw.
  int requests_seen() { return std::stoi(post(s().a, "/count").body); }

  static Servers* servers_;
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};
Servers* Http::servers_ = nullptr;

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Percent-encodes everything but unreserved characters, for addresses inside a query.
std::string encoded(std::string_view text) {
  // Uppercase digits matter beyond style: a test below recognises a nested redirect by finding
  // goto%3Fcode in its path.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken as unsigned: a negative char would be undefined for isalnum and would index
  // before the start of kHex.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first: '?' is 0x3F, so 3 and then F give %3F. Encoding an address a second time
      // turns its % into %25, which lets one redirect target carry another.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

TEST_F(Http, SendsTheAgentTheDefaultContentTypeAndTheBody) {
  const HttpReply reply = post(s().a, "/echo", {}, R"({"x":1})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // rfind with position 0 can match only at the very start, so this is a prefix test, as in the
  // tests below.
  EXPECT_EQ(reply.body.rfind("POST /echo HTTP/1.1\r\n", 0), 0u) << reply.body;
  EXPECT_TRUE(has(reply.body, "\r\nUser-Agent: Zovra/0.1.0 (linux; x86_64)\r\n")) << reply.body;
  EXPECT_TRUE(has(reply.body, "\r\nContent-Type: application/json\r\n")) << reply.body;
  EXPECT_TRUE(has(reply.body, "\r\nAccept-Encoding: gzip\r\n")) << reply.body;
  // The body {"x":1} is 7 bytes long. The line breaks on both sides pin the whole header line, so
  // 70 would not pass.
  EXPECT_TRUE(has(reply.body, "\r\nContent-Length: 7\r\n")) << reply.body;
  // An Expect header would have the client wait for the server's go-ahead before it sends the
  // body.
  EXPECT_FALSE(has(reply.body, "Expect:")) << reply.body;
  EXPECT_TRUE(reply.body.ends_with("\r\n\r\n{\"x\":1}")) << reply.body;
  EXPECT_EQ(http_user_agent(), "Zovra/0.1.0 (linux; x86_64)");
}

TEST_F(Http, HeaderLinesAreTrimmedAndTheCallersContentTypeWins) {
  const HttpReply reply = post(s().a, "/echo",
                               {"  content-TYPE :text/plain", "X-Test", "Authorization:  Bearer x ", "X-Empty:", "X-Tab: a\tb"});
  ASSERT_EQ(reply.status, 200);
  // The name loses the blanks around it but keeps its letter case, and exactly one space follows
  // the colon on the wire.
  EXPECT_TRUE(has(reply.body, "\r\ncontent-TYPE: text/plain\r\n")) << reply.body;
  // The default must give way even though the caller spelled the name in another case; otherwise
  // two content types would go out.
  EXPECT_FALSE(has(reply.body, "application/json")) << reply.body;
  EXPECT_FALSE(has(reply.body, "X-Test")) << reply.body;  // no colon: skipped
  EXPECT_TRUE(has(reply.body, "\r\nAuthorization: Bearer x\r\n")) << reply.body;
  EXPECT_TRUE(has(reply.body, "\r\nX-Empty:\r\n")) << reply.body;
  // Trimming touches the ends of a value only; a tab inside it is legal and stays.
  EXPECT_TRUE(has(reply.body, "\r\nX-Tab: a\tb\r\n")) << reply.body;
}

TEST_F(Http, AnInvalidHeaderSendsNothingAndNeverShowsItsValue) {
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"Authorization: Bearer s\xC3\xA9" "cret", "network error: invalid header 'Authorization'"},
      {"X-Split: secret\r\nInjected: 1", "network error: invalid header 'X-Split'"},
      {"Bad Name: secret", "network error: invalid header 'Bad Name'"},
      {": secret", "network error: invalid header ''"},
      {"X-\xC3\xA9: secret", "network error: invalid header 'X-?" "?'"},
  };
  const int before = requests_seen();
  for (const auto& c : cases) {
    // A valid header goes first, so a client that sent headers as it checked them would be caught
    // by the count below.
    const HttpReply reply = post(s().a, "/echo", {"X-Fine: 1", c.line});
    EXPECT_EQ(reply.status, 0) << c.line;
    // The error is compared whole, so any piece of the value in it would fail the test.
    EXPECT_EQ(reply.body, c.error) << c.line;
  }
  EXPECT_EQ(requests_seen(), before + 1);  // only the counting request itself arrived
}

TEST_F(Http, ErrorStatusesCarryTheirBodies) {
  const StrValue body = http_post(s().url(s().a, "/status/404"), R"({"error":"no such project"})", {});
  // http_post returns only the body; the status is kept aside and has to be read before the next
  // call replaces it.
  EXPECT_EQ(last_http_status(), 404);
  EXPECT_EQ(body, R"({"error":"no such project"})");
  const HttpReply server_error = post(s().a, "/status/503", {}, "busy");
  EXPECT_EQ(server_error.status, 503);
  EXPECT_EQ(server_error.body, "busy");

  http_post("http://127.0.0.1:1/", "", {});  // nobody listens on port 1
  // The failed call must overwrite the 404 from before, or a caller would take the old status for
  // this request's.
  EXPECT_EQ(last_http_status(), 0);
}

TEST_F(Http, BodiesAreDecodedAndLimitedTo10MiB) {
  EXPECT_EQ(post(s().a, "/gzip").body, "hello gzip");
  // Bytes that aren't valid UTF-8 become U+FFFD, EF BF BD in UTF-8; the rest of the text is kept.
  EXPECT_EQ(post(s().a, "/badutf8").body, "ok\xEF\xBF\xBD\xEF\xBF\xBD!");
  const size_t limit = kHttpBodyLimit;
  // The limit is inclusive: a body of exactly the limit is kept, one byte more drops it all. Each
  // way of ending a body is tried, because only some announce a length the client could check
  // early.
  const struct {
    size_t size;
    const char* mode;
    bool kept;
  } cases[] = {
      {limit, "length", true},      {limit + 1, "length", false}, {limit, "chunked", true},
      {limit + 1, "chunked", false}, {limit + 1, "close", false},  {limit + 1, "gzip", false},  // counted decoded
      {limit, "gzip", true},
  };
  for (const auto& c : cases) {
    const HttpReply reply = post(s().a, "/big?size=" + std::to_string(c.size) + "&mode=" + c.mode);
    EXPECT_EQ(reply.status, 200) << c.size << " " << c.mode;
    // A dropped body leaves nothing behind, not a cut-off beginning, while the status above stays
    // 200.
    EXPECT_EQ(reply.body.size(), c.kept ? c.size : 0u) << c.size << " " << c.mode;
  }
}

TEST_F(Http, ABodyPastTheCallersLimitTellsItsSize) {
  const struct {
    size_t limit, size;
    const char* mode;
    uint64_t oversize;  // 0: kept
  } cases[] = {
      {1000, 1000, "length", 0},  {1000, 5000, "length", 5000}, {1000, 1001, "chunked", 0},
      {1000, 1000, "chunked", 0}, {1000, 5000, "close", 5000},  {kHttpBodyLimit + 2, kHttpBodyLimit + 1, "length", 0},
  };
  // In the last row the caller's limit lies above the default one, and a body one byte past the
  // default is kept: the argument replaces the default and isn't capped by it.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.size) + " " + c.mode);
    const HttpReply reply = http_request(s().url(s().a, "/big?size=" + std::to_string(c.size) + "&mode=" + c.mode), "",
                                         {}, kHttpBlockingLimit, c.limit);
    EXPECT_EQ(reply.status, 200);
    // An oversize of 0 in the table covers two cases, told apart here by size. 1000 of 1000 is
    // kept, while 1001 chunked bytes exceed 1000 and go to the next branch.
    if (c.oversize == 0 && c.size <= c.limit) {
      EXPECT_EQ(reply.body.size(), c.size);
      EXPECT_EQ(reply.oversize, 0u);
    } else if (c.oversize == 0) {
      // Chunked: no length up front, so at least what came before the cut.
      EXPECT_EQ(reply.body, "");
      EXPECT_GT(reply.oversize, c.limit);
    } else {
      EXPECT_EQ(reply.body, "");
      // Only an announced length must be told in full, 5000 here. A body ended by closing is known
      // just up to the cut, so 1001 is enough.
      EXPECT_GE(reply.oversize, c.mode == std::string_view("length") ? c.oversize : c.limit + 1);
    }
  }
}

TEST_F(Http, AnHttpJobKeepsItsOwnLimits) {
  // A body past the job's limit reads as "" with its size; a stalled reply ends at the job's time.
  start_http_job("limits-job", s().url(s().a, "/big?size=5000&mode=length"), "", {}, HttpJobLimits{kHttpJobLimit, 1000});
  ASSERT_TRUE(test::wait_for_job("limits-job"));
  EXPECT_EQ(job_status("limits-job"), 200);
  EXPECT_EQ(job_output("limits-job"), "");
  EXPECT_EQ(job_oversize("limits-job"), 5000u);
  // The same id again, now with default limits: the new job must replace the old output and bring
  // the oversize back to 0.
  start_http_job("limits-job", s().url(s().a, "/big?size=5000&mode=length"), "", {});
  ASSERT_TRUE(test::wait_for_job("limits-job"));
  EXPECT_EQ(job_output("limits-job").size(), 5000u);
  EXPECT_EQ(job_oversize("limits-job"), 0u);

  const auto started = std::chrono::steady_clock::now();
  start_http_job("limits-job", s().url(s().a, "/delay/4000"), "", {}, HttpJobLimits{300ms, kHttpBodyLimit});
  ASSERT_TRUE(test::wait_for_job("limits-job"));
  EXPECT_EQ(job_status("limits-job"), 0);
  // The server would answer after 4 s, so ending within 3 s shows that the job's 300 ms limit did
  // it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(Http, AStallLimitEndsADeadExchangeButNotASlowOne) {
  // 8 bytes 300 ms apart: 2.4 s in all, longer than the stall limit, with a byte every 0.3 s.
  const auto started = std::chrono::steady_clock::now();
  // The two times differ: 20 s bounds the whole exchange, the final 1 s bounds a pause without a
  // byte. Each 0.3 s gap stays below it.
  const HttpReply slow = http_request(s().url(s().a, "/drip?bytes=8&ms=300"), "", {}, 20s, kHttpBodyLimit, 1s);
  EXPECT_EQ(slow.status, 200) << slow.body;
  EXPECT_EQ(slow.body, "zzzzzzzz");
  // Shows that the reply really was slower than the stall limit; without it a server that sent all
  // at once would pass too.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
  // A body that stops moving ends after the stall limit, long before the whole limit; so does
  // a request that is never answered.
  const auto stall_started = std::chrono::steady_clock::now();
  const HttpReply dead = http_request(s().url(s().a, "/stall-body?s=15"), "", {}, 20s, kHttpBodyLimit, 1s);
  EXPECT_EQ(dead.body, "");
  EXPECT_LT(std::chrono::steady_clock::now() - stall_started, 4s);
  const auto silent_started = std::chrono::steady_clock::now();
  const HttpReply silent = http_request(s().url(s().a, "/delay/15000"), "", {}, 20s, kHttpBodyLimit, 1s);
  EXPECT_EQ(silent.status, 0);
  EXPECT_EQ(silent.body, "network error: no byte moved for 1 s");
  EXPECT_LT(std::chrono::steady_clock::now() - silent_started, 4s);
  // A job takes its stall limit along; without one a slow reply runs to the whole limit.
  start_http_job("stall-job", s().url(s().a, "/stall-body?s=15"), "", {}, HttpJobLimits{20s, kHttpBodyLimit, 1s});
  const auto job_started = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::wait_for_job("stall-job"));
  EXPECT_LT(std::chrono::steady_clock::now() - job_started, 4s);
}

TEST_F(Http, ABodyAnnouncedPastTheLimitIsNotRead) {
  // 400 kB announced, dripped a byte every 100 ms: reading it would take hours.
  const auto started = std::chrono::steady_clock::now();
  const HttpReply reply = http_request(s().url(s().a, "/drip?bytes=400000&ms=100"), "", {}, 20s, 1000);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(reply.oversize, 400000u);
  // Even reaching the 1000-byte limit would take 100 s at this pace, so a quick end shows that the
  // announced length alone decided.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(Http, FollowsFiveRedirectsButNotSix) {
  const HttpReply five = post(s().a, "/hops/4/307");  // 4 hops then /echo: 5 redirects
  ASSERT_EQ(five.status, 200) << five.body;
  EXPECT_EQ(five.body.rfind("POST /echo ", 0), 0u) << five.body;  // 307 keeps the method and body
  EXPECT_TRUE(five.body.ends_with("{}"));
  const HttpReply six = post(s().a, "/hops/5/307");
  EXPECT_EQ(six.status, 0);
  EXPECT_EQ(six.body, "network error: too many redirects (more than 5)");

  // 301, 302 and 303 turn the POST into a GET without a body; 308 keeps it.
  for (const int code : {301, 302, 303, 308}) {
    // One hop and then /echo make two redirects with the same code, so the change of method must
    // also last through the second.
    const HttpReply reply = post(s().a, "/hops/1/" + std::to_string(code), {}, "payload");
    ASSERT_EQ(reply.status, 200) << code;
    const bool kept = code == 308;
    EXPECT_EQ(reply.body.rfind(kept ? "POST /echo " : "GET /echo ", 0), 0u) << code << reply.body;
    EXPECT_EQ(reply.body.ends_with("payload"), kept) << code;
  }
}

TEST_F(Http, CallerHeadersStayWithTheFirstOrigin) {
  const std::vector<std::string> headers = {"Authorization: Bearer secret-token", "Content-Type: text/plain", "X-Signature: sig"};
  // A redirect within the same origin keeps the caller's headers, which shows that the stripping
  // below comes from the change of origin.
  const HttpReply same = post(s().a, "/goto?code=307&url=" + encoded(s().url(s().a, "/echo")), headers);
  ASSERT_EQ(same.status, 200);
  EXPECT_TRUE(has(same.body, "Authorization: Bearer secret-token")) << same.body;

  // A 303 to another origin goes there as a GET, without the caller's headers.
  const std::string elsewhere = s().url(s().b, "/echo");
  const HttpReply other = post(s().a, "/goto?code=303&url=" + encoded(elsewhere), headers);
  ASSERT_EQ(other.status, 200);
  EXPECT_EQ(other.body.rfind("GET /echo ", 0), 0u) << other.body;
  EXPECT_FALSE(has(other.body, "secret-token")) << other.body;
  EXPECT_FALSE(has(other.body, "X-Signature")) << other.body;
  EXPECT_FALSE(has(other.body, "Content-Type")) << other.body;
  // The agent is the client's own header, not the caller's, so it goes to the new origin as well.
  EXPECT_TRUE(has(other.body, "User-Agent: Zovra/0.1.0")) << other.body;

  // Back to the first origin through the other one: still stripped.
  const std::string back = s().url(s().b, "/goto?code=307&url=" + encoded(s().url(s().a, "/echo")));
  // The first hop must be a 303: it drops the body, so the 307 from b back to a has none to
  // repeat. With a 307 first, the client would refuse the request at b.
  const HttpReply returned = post(s().a, "/goto?code=303&url=" + encoded(back), headers);
  ASSERT_EQ(returned.status, 200);
  EXPECT_FALSE(has(returned.body, "secret-token")) << returned.body;
}

// 307 and 308 would repeat the POST with its body: never at another origin, not even this
// machine's other servers, and not on the second hop either.
TEST_F(Http, TheBodyNeverFollowsARedirectToAnotherOrigin) {
  const std::string refused = "network error: refused to send the request body to another origin on a redirect";
  const std::string b_echo = s().url(s().b, "/echo");
  const std::string a_port = std::to_string(s().a);
  const std::string cases[] = {
      "/goto?code=307&url=" + encoded(b_echo),
      "/goto?code=308&url=" + encoded(b_echo),
      "/goto?code=307&url=" + encoded("http://localhost:" + a_port + "/echo"),  // same server, other origin
      "/goto?code=308&url=" + encoded(s().url(s().a, "/goto?code=307&url=" + encoded(b_echo))),
  };
  for (const std::string& path : cases) {
    const int before = requests_seen();
    const HttpReply reply = post(s().a, path, {}, "secret payload");
    EXPECT_EQ(reply.status, 0) << path;
    EXPECT_EQ(reply.body, refused) << path;
    // Only the hops on the first origin and the counting request arrived: nothing reached b.
    const int hops = path.find("goto%3Fcode") != std::string::npos ? 2 : 1;
    // A direct case gives before + 2: the first hop and the counting request. The nested one has
    // two hops on a and gives before + 3. Following the localhost redirect would land on a again
    // and add one more.
    EXPECT_EQ(requests_seen(), before + hops + 1) << path;
  }
}

TEST_F(Http, LoopbackNeverRedirectsToPlainHttpElsewhere) {
  // 192.0.2.1 is a documentation address: the refusal comes before any connection is tried.
  for (const char* code : {"301", "303", "307"}) {
    const HttpReply reply = post(s().a, std::string("/goto?code=") + code + "&url=" + encoded("http://192.0.2.1/echo"));
    EXPECT_EQ(reply.status, 0) << code;
    // The 303 would carry no body and is refused all the same. For the 307, which would also break
    // the rule on bodies, this message shows that the loopback rule is checked first.
    EXPECT_EQ(reply.body, "network error: refused to follow a redirect from loopback to plain http elsewhere") << code;
  }
}

TEST(HttpRedirects, NeverFromHttpsToHttpNorFromLoopbackToPlainHttpElsewhere) {
  const struct {
    const char* from;
    const char* to;
    const char* refusal;
  } cases[] = {
      {"https://a.example/x", "http://a.example/y", "refused to follow a redirect from https to http"},
      {"https://a.example/x", "https://b.example/y", ""},
      {"http://a.example/x", "https://a.example/y", ""},
      {"http://a.example/x", "ftp://a.example/y", "redirected to an address that is not http or https"},
      {"http://a.example/x", "file:///etc/passwd", "redirected to an address that is not http or https"},
      {"http://127.0.0.1:8080/x", "http://a.example/y", "refused to follow a redirect from loopback to plain http elsewhere"},
      {"http://localhost/x", "http://10.0.0.1/y", "refused to follow a redirect from loopback to plain http elsewhere"},
      {"http://[::1]:9/x", "http://a.example/y", "refused to follow a redirect from loopback to plain http elsewhere"},
      {"http://127.0.0.1:8080/x", "https://a.example/y", ""},
      {"http://127.0.0.1:8080/x", "http://127.0.0.2:9/y", ""},
      {"http://127.0.0.1:8080/x", "http://[::1]:9/y", ""},
      {"http://a.example/x", "http://b.example/y", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redirect_refusal(c.from, c.to), c.refusal) << c.from << " -> " << c.to;
}

TEST_F(Http, ASelfSignedServerIsRefused) {
  const HttpReply reply = http_request("https://127.0.0.1:" + std::to_string(s().tls) + "/echo", "{}", {});
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(reply.body.rfind("network error: ", 0), 0u);
  // The prefix alone would also fit a refused connection; this word ties the failure to the check
  // of the certificate.
  EXPECT_TRUE(has(reply.body, "certificate")) << reply.body;
}

TEST_F(Http, FailuresWithoutAReplyAreStatusZero) {
  const auto started = std::chrono::steady_clock::now();
  const struct {
    std::string url;
    std::chrono::milliseconds limit;
  } cases[] = {
      {"http://127.0.0.1:1/", 5s},                 // refused
      {s().url(s().a, "/close"), 5s},              // closed without a reply
      {s().url(s().a, "/delay/3000"), 500ms},      // the whole-exchange limit
      {"not a url", 5s},
      {"ftp://127.0.0.1/", 5s},
  };
  for (const auto& c : cases) {
    const HttpReply reply = http_request(c.url, "", {}, c.limit);
    EXPECT_EQ(reply.status, 0) << c.url;
    EXPECT_EQ(reply.body.rfind("network error: ", 0), 0u) << reply.body;
  }
  // The delayed server alone would need 3 s, so the sum stays below that only if its 500 ms limit
  // works and the others fail at once.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // A status line came, then the body stalled past the limit: the status with an empty body.
  const HttpReply stalled = http_request(s().url(s().a, "/stall-body"), "", {}, 500ms);
  EXPECT_EQ(stalled.status, 200);
  EXPECT_EQ(stalled.body, "");
}

TEST_F(Http, TheProxyComesFromTheFirstValidVariable) {
  const std::string p1 = "http://127.0.0.1:" + std::to_string(s().proxy1);
  const std::string p2 = "http://127.0.0.1:" + std::to_string(s().proxy2);
  const std::string bare1 = "127.0.0.1:" + std::to_string(s().proxy1);
  using Settings = std::vector<std::pair<const char*, std::string>>;
  // The rows fix the order: all_proxy before HTTPS_PROXY, that before http_proxy, and uppercase
  // HTTP_PROXY before lowercase. An empty value, an unreadable one or an ftp address doesn't end
  // the search; the next variable is tried. An address without a scheme is accepted.
  const struct {
    Settings settings;
    int answered_by;  // 0: no proxy
  } cases[] = {
      {{}, 0},
      {{{"http_proxy", p1}}, s().proxy1},
      {{{"HTTP_PROXY", p2}, {"http_proxy", p1}}, s().proxy2},
      {{{"HTTPS_PROXY", p2}, {"http_proxy", p1}}, s().proxy2},  // for http:// addresses too
      {{{"ALL_PROXY", "not a proxy ::"}, {"all_proxy", p1}, {"HTTPS_PROXY", p2}}, s().proxy1},
      {{{"ALL_PROXY", "ftp://127.0.0.1:9"}, {"http_proxy", p2}}, s().proxy2},
      {{{"ALL_PROXY", ""}, {"https_proxy", bare1}}, s().proxy1},
      {{{"NO_PROXY", "127.0.0.1,localhost"}, {"no_proxy", "*"}, {"http_proxy", p1}}, s().proxy1},  // never honoured
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that each row's settings end with it. An HTTP_PROXY left from
    // the third row would win over http_proxy in the last one.
    std::vector<std::unique_ptr<ScopedEnv>> set;
    std::string described;
    for (const auto& [name, value] : c.settings) {
      set.emplace_back(std::make_unique<ScopedEnv>(name, value));
      described += std::string(name) + "=" + value + " ";
    }
    const HttpReply reply = post(s().a, "/echo");
    ASSERT_EQ(reply.status, 200) << described;
    if (c.answered_by == 0)
      EXPECT_EQ(reply.body.rfind("POST /echo ", 0), 0u) << described << reply.body;
    else
      EXPECT_EQ(reply.body.rfind("proxied by " + std::to_string(c.answered_by) + "\n", 0), 0u) << described << reply.body;
  }

  // The login in the proxy's address becomes a Basic header, the base64 form of user:pw. The
  // proxy's answer includes the request it received, so the header can be found there.
  ScopedEnv with_login("http_proxy", "http://user:pw@127.0.0.1:" + std::to_string(s().proxy1));
  const HttpReply reply = post(s().a, "/echo");
  EXPECT_TRUE(has(reply.body, "Proxy-Authorization: Basic dXNlcjpwdw==")) << reply.body;
}

TEST_F(Http, AnHttpJobFilesTheReply) {
  start_http_job("http-job", s().url(s().a, "/delay/300"), "{}", {StrValue("X-A: 1")});
  // -2 is the status of a job still running. The server's 300 ms delay leaves time to see it, with
  // the output still empty.
  EXPECT_EQ(job_status("http-job"), -2);
  EXPECT_EQ(job_output("http-job"), "");
  ASSERT_TRUE(test::wait_for_job("http-job"));
  EXPECT_EQ(job_status("http-job"), 200);
  EXPECT_EQ(job_output("http-job"), "late");

  start_http_job("http-job", "http://127.0.0.1:1/", "", {});
  ASSERT_TRUE(test::wait_for_job("http-job"));
  EXPECT_EQ(job_status("http-job"), 0);
  EXPECT_EQ(job_output("http-job").view().rfind("network error: ", 0), 0u);
  // The error text is there as output, but a request that failed has no JSON to take.
  EXPECT_FALSE(take_job_json("http-job"));
}

TEST_F(Http, AnHttpJobParsesAndPreparesA200JsonReplyOnItsThreadAndHandsThemOverOnce) {
  struct Case {
    std::string path;
    bool parsed;
  };
  const Case cases[] = {
      {"/status/200", true},    // the body is the request's {"a":[1,2]}
      {"/status/500", false},   // JSON, but not a 200
      {"/delay/10", false},     // a 200 that is not JSON ("late")
  };
  for (const Case& c : cases) {
    for (const bool prepared : {false, true}) {
      const std::thread::id caller = std::this_thread::get_id();
      // Runs on the job's thread, so it captures the caller's thread id by value and reports
      // whether its own differs, together with the item count.
      const ReplyPreparer count_items = [caller](const JsonDoc& reply) {
        // The any_cast below names this exact type, a pair of bool and size_t; changing one
        // without the other makes the cast throw.
        return std::any(std::pair{std::this_thread::get_id() != caller, reply.array_size("a").value_or(0)});
      };
      if (prepared) {
        start_prepared_http_job("json-job", s().url(s().a, c.path), R"({"a":[1,2]})", {}, count_items);
      } else {
        start_http_job("json-job", s().url(s().a, c.path), R"({"a":[1,2]})", {});
      }
      ASSERT_TRUE(test::wait_for_job("json-job"));
      std::optional<JsonDoc> doc = take_job_json("json-job");
      EXPECT_EQ(doc.has_value(), c.parsed) << c.path;
      if (doc) {
        EXPECT_EQ(doc->array_size("a"), 2u);
      }
      // Taking moves the document out, so a second take finds nothing, though the text can still
      // be read.
      EXPECT_FALSE(take_job_json("json-job")) << c.path;
      EXPECT_FALSE(job_output("json-job").empty()) << c.path;  // the text stays
      const std::any made = take_job_prepared("json-job");
      // A prepared value needs both a preparer and a 200 JSON reply. It is still there after the
      // document was taken, so the two are handed over separately.
      ASSERT_EQ(made.has_value(), prepared && c.parsed) << c.path;
      if (made.has_value()) {
        const auto [on_its_thread, items] = std::any_cast<std::pair<bool, size_t>>(made);
        EXPECT_TRUE(on_its_thread);
        EXPECT_EQ(items, 2u);
      }
      EXPECT_FALSE(take_job_prepared("json-job").has_value()) << c.path;
    }
  }
}

}  // namespace
}  // namespace zv
