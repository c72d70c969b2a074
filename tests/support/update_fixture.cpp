/*
 * Supplies the helpers for update tests: running commands through the shell, shell quoting,
 * base64, file reading and writing, temporary folders, and tree snapshots. It also makes minisign
 * keys and signatures, an installed-files record and tar packages. HttpsServer runs a Python
 * server in a child process and talks to it only through files in its work folder. The test writes
 * routes.json and the body files. The server writes port, http_port and requests.log.
 */
#include "update_fixture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velmora::test {

namespace fs = std::filesystem;

std::string run(const std::string& command) {
  // Only the command's standard output is captured; stderr goes to the test's own stderr unless
  // the command redirects it.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run: " + command);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  int status = pclose(pipe);
  // The status is the raw wait status from pclose, so a command that exits with 1 is reported as
  // 256 on Linux.
  if (status != 0) throw std::runtime_error("failed (" + std::to_string(status) + "): " + command);
  return out;
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  // Each quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string base64(const std::string& bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Encodes whole three-byte groups as four characters; the leftover one or two bytes are padded
  // below.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  // Padded output: "M" encodes as "TQ==" and "Ma" as "TWE=".
  if (i < bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    if (i + 1 < bytes.size()) v |= (unsigned char)bytes[i + 1] << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64_decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    auto at = alphabet.find(c);
    // Decoding stops at the first character outside the alphabet, so '=' padding, a newline or any
    // later text ends it.
    if (at == std::string::npos) break;
    bits = bits << 6 | static_cast<unsigned>(at);
    count += 6;
    // Emits a byte whenever at least eight bits have gathered. "TQ==" gives 12 bits from T and Q,
    // yields "M", and the 4 spare bits are dropped.
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened yields an empty string rather than an error.
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "velmora-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // The path is resolved to its canonical form, so it compares equal to canonical paths of files
  // under it even where the temp folder is reached through a symlink.
  path_ = fs::canonical(pattern);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// Maps each path relative to root onto "dir", "file:" plus its contents, or "link:" plus its
// target. Two snapshots are equal only when the trees match in all three.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    // The symlink test comes first, so a link to a folder is recorded as a link and is not
    // descended into.
    if (it->is_symlink())
      out[rel] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[rel] = "dir";
    else
      out[rel] = "file:" + read_file(it->path());
  }
  return out;
}

std::string KeyPair::public_base64() const { return base64(read_file(public_file)); }

KeyPair make_key_pair(const fs::path& folder, const std::string& name) {
  KeyPair key{folder / (name + ".pub"), folder / (name + ".key")};
  // -W makes a key without a password and -f overwrites an existing pair, so no prompt blocks the
  // test.
  run("minisign -G -W -f -p " + shell_quote(key.public_file.string()) + " -s " + shell_quote(key.secret_file.string()) +
      " >/dev/null");
  return key;
}

std::string sign(const KeyPair& key, const fs::path& file, const std::string& trusted_comment, bool legacy) {
  fs::path sig = file.string() + ".minisig";
  run(std::string("minisign -S") + (legacy ? " -l" : "") + " -s " + shell_quote(key.secret_file.string()) + " -m " +
      shell_quote(file.string()) + " -x " + shell_quote(sig.string()) + " -t " + shell_quote(trusted_comment) +
      " </dev/null >/dev/null");
  // Returns the whole .minisig file, comments included, as base64, not just the signature line.
  return base64(read_file(sig));
}

std::vector<std::string> write_record(const fs::path& tree) {
  fs::create_directories(tree / "share/velmora");
  const fs::path record = tree / "share/velmora/installed-files";
  // The empty record is written first so that its own path is part of the listing below.
  write_file(record, "");
  std::set<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it)
    paths.insert(it->path().lexically_relative(tree).string());
  std::string text;
  for (const auto& path : paths) text += path + "\n";
  // Lists every file and folder under the tree, sorted and relative to it, one per line.
  write_file(record, text);
  return {paths.begin(), paths.end()};
}

void make_package(const fs::path& tree, const fs::path& out) {
  // -C on the parent makes the tree's folder name the top entry of the archive.
  run("tar -czf " + shell_quote(out.string()) + " -C " + shell_quote(tree.parent_path().string()) + " " +
      shell_quote(tree.filename().string()));
}

namespace {

void make_certificates(const fs::path& work) {
  auto q = [&](const char* name) { return shell_quote((work / name).string()); };
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // "other-ca" signs nothing here, so it does not vouch for the server certificate; only "ca"
  // does, below.
  for (const char* ca : {"ca", "other-ca"})
    run("openssl req -x509" + ec + " -keyout " + q((std::string(ca) + ".key").c_str()) + " -out " +
        q((std::string(ca) + ".pem").c_str()) + " -days 2 -subj '/CN=Velmora test " + ca +
        "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null");
  write_file(work / "server.ext",
             "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  run("openssl req" + ec + " -keyout " + q("server.key") + " -out " + q("server.csr") +
      " -subj /CN=127.0.0.1 2>/dev/null");
  run("openssl x509 -req -in " + q("server.csr") + " -CA " + q("ca.pem") + " -CAkey " + q("ca.key") +
      " -CAcreateserial -out " + q("server.pem") + " -days 2 -extfile " + q("server.ext") + " 2>/dev/null");
}

}  // namespace

// The routes file is written before the server starts, so it exists from the server's first read.
HttpsServer::HttpsServer(const fs::path& work) : work_(work) {
  fs::create_directories(work_ / "bodies");
  make_certificates(work_);
  write_routes();
  std::vector<std::string> args = {"python3", VELMORA_TEST_HTTPS_SERVER, work_.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start python3");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Up to 60 s, checked every 10 ms. A server that exits early is reported at once instead of
  // waiting out the time.
  while (!fs::exists(work_ / "port")) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) throw std::runtime_error("the HTTPS test server ended");
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the HTTPS test server did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling for the port file
  }
  port_ = static_cast<std::uint16_t>(std::stoi(read_file(work_ / "port")));
  plain_port_ = static_cast<std::uint16_t>(std::stoi(read_file(work_ / "http_port")));
}

HttpsServer::~HttpsServer() {
  if (pid_ > 0) {
    // The child is reaped after SIGTERM, so it does not linger past the fixture.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::string HttpsServer::plain_url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(plain_port_) + path;
}

void HttpsServer::route(const std::string& path, int status, const std::string& body) {
  // Each body gets its own new numbered file, so a later route never overwrites the body of an
  // earlier one.
  fs::path file = work_ / "bodies" / std::to_string(next_body_++);
  write_file(file, body);
  route_file(path, status, file);
}

void HttpsServer::route_file(const std::string& path, int status, const fs::path& file) {
  set_route(path, {status, file.string(), "", false});
}

void HttpsServer::redirect(const std::string& path, int status, const std::string& location) {
  fs::path file = work_ / "bodies" / std::to_string(next_body_++);
  write_file(file, "moved");
  set_route(path, {status, file.string(), location, false});
}

// Status 0 with no file; only the stall flag matters for this route.
void HttpsServer::stall(const std::string& path) { set_route(path, {0, "", "", true}); }

void HttpsServer::set_route(const std::string& path, Answer answer) {
  // An existing path is replaced in place, keeping its position; otherwise the route is appended.
  // Each change rewrites the whole file.
  for (auto& r : routes_)
    if (r.first == path) {
      r.second = std::move(answer);
      write_routes();
      return;
    }
  routes_.push_back({path, std::move(answer)});
  write_routes();
}

void HttpsServer::write_routes() {
  nlohmann::json routes = nlohmann::json::object();
  for (const auto& [path, answer] : routes_) {
    nlohmann::json entry = {{"status", answer.status}, {"file", answer.file}};
    if (!answer.location.empty()) entry["location"] = answer.location;
    if (answer.stall) entry["stall"] = true;
    routes[path] = std::move(entry);
  }
  // Written aside and renamed, so the server never reads half a file.
  write_file(work_ / "routes.json.tmp", routes.dump());
  fs::rename(work_ / "routes.json.tmp", work_ / "routes.json");
}

std::vector<Request> HttpsServer::requests() const {
  std::vector<Request> out;
  // A missing log reads as empty, giving no requests; each non-empty line is one JSON object.
  std::istringstream log(read_file(work_ / "requests.log"));
  for (std::string line; std::getline(log, line);) {
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line);
    out.push_back({j["scheme"], j["path"], j["accept"], j["user_agent"]});
  }
  return out;
}

void HttpsServer::clear_requests() {
  std::error_code ignored;
  // A log that does not exist yet is not an error.
  fs::remove(work_ / "requests.log", ignored);
}

}  // namespace velmora::test
