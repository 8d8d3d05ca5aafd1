// The blocking HTTP client of the sync, over one libcurl easy handle, so that
// the requests of one sync reuse their connection.
#include <curl/curl.h>

#include <cctype>
#include <mutex>

#include "vexo_cloud/cloud.hpp"

namespace vexo_cloud {

// Owns the easy handle together with the buffer libcurl writes its error details into. libcurl
// keeps the address of `error`, so a Handle must stay where client() allocated it. Copies of a
// Client share one Handle, and an easy handle carries one transfer at a time, so two threads must
// not use such copies at once.
struct Client::Handle {
  CURL* easy = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  ~Handle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

namespace {

// call_once runs the set-up for the first client only, so its result is kept here: after a
// failure, later clients report the same error.
std::once_flag global_setup;
CURLcode global_result = CURLE_OK;

// libcurl calls this once per piece, so the body grows by appending; returning another count than
// it passed in would abort the transfer. The explicit length keeps zero bytes.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Header lines of every answer arrive here, interim ones (100 Continue)
// included; a status line starts the headers afresh, so the last answer's stay.
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* target) {
  auto& headers = *static_cast<std::map<std::string, std::string, std::less<>>*>(target);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    headers.clear();
    return line.size();
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const auto colon = line.find(':');
  // The blank line that ends the headers has no colon and is skipped here.
  if (colon == std::string_view::npos) return size * count;
  std::string name(line.substr(0, colon));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view value = line.substr(colon + 1);
  // Only the white space after the colon goes: what trails the value is the
  // value's own, and the size headers are read strictly.
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  // A header sent twice keeps its last value.
  headers.insert_or_assign(std::move(name), std::string(value));
  return size * count;
}

struct Slist {
  curl_slist* list = nullptr;
  ~Slist() { curl_slist_free_all(list); }
  // A failed append returns null and leaves the old list as it was, so `list` changes only on
  // success and the destructor still frees what was built.
  bool add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

// Runs one blocking transfer; a null `body` means GET. An answer of any status, 404 or 500
// included, comes back as a Response. A Failure means that the header lines could not be built or
// the transfer did not complete.
std::expected<Response, Failure> perform(Client::Handle& handle, const std::string& url, std::string_view token,
                                         const std::string_view* body,
                                         std::string_view content_type = "application/octet-stream") {
  CURL* easy = handle.easy;
  Slist headers;
  bool listed = token.empty() || headers.add("Authorization: Bearer " + std::string(token));
  if (body != nullptr) {
    listed = listed && headers.add("Content-Type: " + std::string(content_type));
    // No chunk waits for an interim answer.
    listed = listed && headers.add("Expect:");
  }
  if (!listed) return std::unexpected(Failure{false, "out of memory"});

  Response response;
  // The buffer is shared by all requests of the handle, so an earlier failure's words are cleared
  // before they can join this one's.
  handle.error[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
  // Both targets are locals of this call, so every request has to set them again.
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &response.headers);
  if (body != nullptr) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // libcurl reads the body in place without copying it; the caller's bytes must last until
    // curl_easy_perform returns.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else {
    // Needed on a reused handle, which would otherwise stay in POST mode after an earlier upload.
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  const CURLcode code = curl_easy_perform(easy);
  // `headers` frees its list on return, so the handle must let go of it first.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    if (handle.error[0] != '\0') text += std::string(": ") + handle.error;
    // The same code reports both limits, connect and total, so either one sets timed_out.
    return std::unexpected(Failure{code == CURLE_OPERATION_TIMEDOUT, std::move(text)});
  }
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace

std::expected<Client, std::string> client(Timeouts timeouts, std::string_view user_agent) {
  std::call_once(global_setup, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_result != CURLE_OK)
    return std::unexpected("Could not start a connection: " + std::string(curl_easy_strerror(global_result)));
  auto handle = std::make_shared<Client::Handle>();
  handle->easy = curl_easy_init();
  if (handle->easy == nullptr) return std::unexpected(std::string("Could not start a connection: out of memory"));
  CURL* easy = handle->easy;
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, handle->error);
  // Keeps libcurl from using signals for its timeouts, which does not go together with threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
  curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(user_agent).c_str());  // libcurl keeps a copy
  // A bearer token must never follow a redirect to another origin.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect_body);
  // Answers of whole log tails come in large pieces.
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, collect_header);
  return Client{std::move(handle)};
}

std::expected<Response, Failure> Client::get(const std::string& url, std::string_view token) {
  return perform(*handle, url, token, nullptr);
}

std::expected<Response, Failure> Client::post(const std::string& url, std::string_view token,
                                              std::string_view body) {
  return perform(*handle, url, token, &body);
}

std::expected<Response, Failure> Client::post_json(const std::string& url, std::string_view token,
                                                   std::string_view body) {
  return perform(*handle, url, token, &body, "application/json");
}

}  // namespace vexo_cloud
