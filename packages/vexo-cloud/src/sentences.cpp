// How answers are read, and the sentences of requests that failed.
#include <array>
#include <utility>

#include "vexo_cite/unicode.hpp"
#include "vexo_cloud/cloud.hpp"

namespace vexo_cloud {

using vexo_cite::Json;

namespace {

// A std::string, so that the sentences below can be joined with "+".
const std::string HOST(SERVICE_HOST);

// The phrases of the status code registry before RFC 9110 renamed some of them.
constexpr std::array<std::pair<long, std::string_view>, 62> PHRASES = {{
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
    {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
    {208, "Already Reported"}, {226, "IM Used"},
    {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
    {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
    {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
    {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
    {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
    {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
    {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
    {510, "Not Extended"}, {511, "Network Authentication Required"}, {0, ""},
}};

// The JSON parser stores non-negative integers as unsigned; the second test admits signed values
// built in code. 5.0 and "5" are refused, as is an integer too large for 64 bits, which parses as
// a floating-point number.
bool non_negative_integer(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// Digits only, after at most one "+"; no spaces, no overflow.
std::optional<std::uint64_t> size_header(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so nothing wraps. With 1844674407370955161 read so far, a next
    // digit 5 gives exactly UINT64_MAX and passes; for 6 the bound drops to 1844674407370955160
    // and the text is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// Lowers the name as collect_header did when storing it, so "X-Log-Size" finds "x-log-size". The
// pointer leads into this Response and is valid only while its headers stay unchanged.
const std::string* Response::header(std::string_view name) const {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const auto found = headers.find(lower);
  return found == headers.end() ? nullptr : &found->second;
}

// Parses without exceptions. An empty or broken body becomes null, which the readers below treat
// like any other value that is not an object.
Json Response::json() const {
  Json value = Json::parse(body, nullptr, false);
  return value.is_discarded() ? Json() : value;
}

std::string status_text(long status) {
  // The last entry, with code 0, is a filler and must not match: status 0 gives "0 <unknown status
  // code>", as does 418 with its own number.
  for (const auto& [code, phrase] : PHRASES)
    if (code == status && code != 0) return std::to_string(status) + " " + std::string(phrase);
  return std::to_string(status) + " <unknown status code>";
}

std::optional<std::uint64_t> number(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto found = value.find(key);
  if (found == value.end() || !non_negative_integer(*found)) return std::nullopt;
  return found->get<std::uint64_t>();
}

// Unusable members are dropped one by one: {"a": 5, "b": -1, "c": "7"} yields only a = 5.
vexo_cite::sync::Sizes sizes(const Json& value) {
  vexo_cite::sync::Sizes out;
  if (!value.is_object()) return out;
  for (const auto& [name, member] : value.items())
    if (non_negative_integer(member)) out.emplace(name, member.get<std::uint64_t>());
  return out;
}

// The client's own words in `text` stay out of the sentence; only the timeout flag chooses between
// the two.
std::string offline(const Failure& failure) {
  if (failure.timed_out)
    return HOST + " took too long to answer. Your library is safe on this computer; sync tries again shortly.";
  return "Could not reach " + HOST + ". Your library is safe on this computer; sync tries again shortly.";
}

// 401 and 422 have fixed sentences that win over any error text in the body. Otherwise a non-empty
// text "error" is quoted: 413 with "quota" ends in "(413 Payload Too Large, quota)."
std::string refusal(long status, const Json& body) {
  if (status == 401) return "Your sign-in has ended. Sign in again to sync.";
  if (status == 422) return "A file changed on its way to the server and was not kept. Sync tries it again next time.";
  if (body.is_object()) {
    const auto error = body.find("error");
    if (error != body.end() && error->is_string() && !error->get_ref<const std::string&>().empty())
      return HOST + " refused a sync request (" + status_text(status) + ", " + error->get<std::string>() + ").";
  }
  return HOST + " answered " + status_text(status) + " to a sync request.";
}

// Any 2xx status counts as success; for the rest the body is read as JSON to find the error text.
vexo_cite::sync::Answer<vexo_cite::sync::Piece> bytes_with_size(Response answer, std::string_view header) {
  if (answer.status < 200 || answer.status > 299) return std::unexpected(refusal(answer.status, answer.json()));
  const std::string* value = answer.header(header);
  const auto size = value == nullptr ? std::nullopt : size_header(*value);
  // Bytes without a readable size are refused whole. A malformed value such as "12 " gets the same
  // sentence as an absent header.
  if (!size) return std::unexpected(HOST + " left out " + std::string(header) + ".");
  return vexo_cite::sync::Piece{std::move(answer.body), *size};
}

// White space goes first, so that slashes before it are reached: " host// " becomes "host".
// Callers copy the returned view into a string at once.
std::string_view bare_site(std::string_view site) {
  site = vexo_cite::unicode::trim(site);
  while (site.ends_with('/')) site.remove_suffix(1);
  return site;
}

// "%" is encoded too, so text that is already encoded is encoded again: "%2e" becomes "%252e", and
// "x?y=" becomes "x%3Fy%3D".
std::string path_segment(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and index outside HEX.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      // High half first, then low: "?" is 0x3F, so 3 and 15 give "3F".
      out.push_back(HEX[byte >> 4]);
      out.push_back(HEX[byte & 15]);
    }
  }
  return out;
}

}  // namespace vexo_cloud
