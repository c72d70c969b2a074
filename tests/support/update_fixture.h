#pragma once

// Fixtures for update tests, without GTK: a throwaway CA and a server certificate for
// 127.0.0.1 (openssl), an HTTPS server on 127.0.0.1 answering fixed routes (python3), a
// minisign key pair and signatures made by the minisign tool, and packages built with tar.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velmora::test {

// Runs a shell command line; throws std::runtime_error when it does not exit with 0.
// Returns its standard output.
std::string run(const std::string& command);
// Quotes a text for a shell command line.
std::string shell_quote(const std::string& text);
std::string base64(const std::string& bytes);
std::string base64_decode(const std::string& text);  // standard alphabet; stops at '=' or junk
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// A fresh folder under the temporary directory, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Every path under `root`, relative, with "dir", "file:" + content or "link:" + target.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

struct KeyPair {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  // The updater's setting: the base64 encoding of the whole public-key file.
  std::string public_base64() const;
};
// A password-less minisign key pair in `folder`, named `name`.pub and `name`.key.
KeyPair make_key_pair(const std::filesystem::path& folder, const std::string& name);

// Signs `file` with the minisign tool; returns the base64 encoding of the signature file, as a
// manifest carries it. `legacy` signs the data itself instead of its BLAKE2b-512 hash.
std::string sign(const KeyPair& key, const std::filesystem::path& file, const std::string& trusted_comment,
                 bool legacy = false);

// Writes share/velmora/installed-files into `tree` as an installation records it: every path
// below `tree`, folders and the record itself included, sorted, one a line. Returns the paths.
std::vector<std::string> write_record(const std::filesystem::path& tree);

// tar -czf `out` of the folder `tree`, which becomes the archive's single top-level folder.
void make_package(const std::filesystem::path& tree, const std::filesystem::path& out);

struct Request {
  std::string scheme;  // "https", or "http" for the plain port
  std::string path;    // with the query
  std::string accept;
  std::string user_agent;
};

class HttpsServer {
 public:
  // Makes a CA and a server certificate for IP 127.0.0.1 in `work` and starts the server.
  explicit HttpsServer(const std::filesystem::path& work);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;  // https://127.0.0.1:<port> + path
  // The same routes without TLS, on a port of their own: http://127.0.0.1:<port> + path.
  std::string plain_url(const std::string& path) const;
  // The CA that signed the server's certificate: point SSL_CERT_FILE at it.
  std::filesystem::path ca_file() const { return work_ / "ca.pem"; }
  // A CA that did not sign it.
  std::filesystem::path other_ca_file() const { return work_ / "other-ca.pem"; }

  // Answers GET `path` (with its query) with `status` and `body` from now on.
  void route(const std::string& path, int status, const std::string& body);
  void route_file(const std::string& path, int status, const std::filesystem::path& file);
  // Answers GET `path` with `status` and a Location header.
  void redirect(const std::string& path, int status, const std::string& location);
  // Takes GET `path` and never answers it: no status, no byte, the connection held open.
  void stall(const std::string& path);
  std::vector<Request> requests() const;
  void clear_requests();

 private:
  void write_routes();
  std::filesystem::path work_;
  struct Answer {
    int status = 0;
    std::string file;
    std::string location;  // empty: no Location header
    bool stall = false;
  };
  void set_route(const std::string& path, Answer answer);
  std::vector<std::pair<std::string, Answer>> routes_;
  int next_body_ = 0;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t plain_port_ = 0;
};

}  // namespace velmora::test
