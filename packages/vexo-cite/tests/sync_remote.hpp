/*
 * Stands in for the server that a sync engine talks to, with maps in place of storage. A call
 * takes the lock, records itself, lets the test's hook answer, and otherwise follows the built-in
 * rules; summary differs in that its hook edits the finished answer. Blob pieces gather in partial
 * until the final one, when size and digest decide whether they move to blobs. Writes must begin
 * exactly where the held bytes end, and a mismatch tells the caller that length.
 */
#pragma once
// An in-memory cloud for the sync engine: it holds logs and blobs, answers by
// the protocol's rules unless a test scripts an answer, and records every call.
#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/sync.hpp"

namespace sync_remote {

using namespace vexo_cite;
using sync::Answer;
using sync::Appended;
using sync::Piece;
using sync::Uploaded;

inline std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(HEX[digest[i] >> 4]);
    out.push_back(HEX[digest[i] & 15]);
  }
  return out;
}

// The blob name of some contents.
inline std::string blob_name(std::string_view bytes, std::string_view extension = "pdf") {
  return sha256_hex(bytes) + "." + std::string(extension);
}

inline const std::string CHANGED_ON_THE_WAY =
    "A file changed on its way to the server and was not kept. Sync tries it again next time.";

struct ScriptedRemote : sync::Remote {
  std::map<std::string, std::string, std::less<>> logs;
  std::map<std::string, std::string, std::less<>> blobs;    // complete and verified
  std::map<std::string, std::string, std::less<>> partial;  // uploads under way
  // Bytes counted against limit. Accepted pieces add to it while their upload is still under way,
  // and a finished blob that fails its check gives them back; log bytes are not counted.
  std::uint64_t used = 0;
  std::optional<std::uint64_t> limit;
  // Read answers carry at most this many bytes (cut anywhere).
  std::size_t read_cap = std::numeric_limits<std::size_t>::max();

  // Every call, one line each: "summary", "append_log {name} {offset} {length}",
  // "read_log {name} {offset}", "upload_blob {name} {offset} {size} {final} {length}",
  // "read_blob {name} {offset}".
  std::vector<std::string> calls;

  // Scripted answers come first; an empty optional lets the rules answer.
  std::function<void(sync::Summary&)> on_summary;
  std::function<std::optional<Answer<Appended>>(std::string_view, std::uint64_t, std::string_view)> on_append;
  std::function<std::optional<Answer<Piece>>(std::string_view, std::uint64_t)> on_read_log;
  std::function<std::optional<Answer<Uploaded>>(std::string_view, std::uint64_t, std::uint64_t, bool,
                                                 std::string_view)>
      on_upload;
  std::function<std::optional<Answer<Piece>>(std::string_view, std::uint64_t)> on_read_blob;

  // Calls may come from several threads; shared so that a remote can be reset
  // by assigning a fresh one.
  std::shared_ptr<std::recursive_mutex> lock = std::make_shared<std::recursive_mutex>();

  Answer<sync::Summary> summary() override {
    // The mutex is recursive and stays held while a hook runs, so a hook may call the remote again
    // on the same thread without deadlock.
    std::lock_guard hold(*lock);
    calls.push_back("summary");
    sync::Summary out;
    for (const auto& [name, bytes] : logs) out.logs[name] = bytes.size();
    for (const auto& [name, bytes] : blobs) out.blobs[name] = bytes.size();
    out.used = used;
    out.limit = limit;
    if (on_summary) on_summary(out);
    return out;
  }

  Answer<Appended> append_log(std::string_view name, std::uint64_t offset, std::string_view bytes) override {
    std::lock_guard hold(*lock);
    calls.push_back("append_log " + std::string(name) + " " + std::to_string(offset) + " " +
                    std::to_string(bytes.size()));
    if (on_append)
      if (auto scripted = on_append(name, offset, bytes)) return *scripted;
    std::string& log = logs[std::string(name)];
    // For a log of 10 bytes only offset 10 is taken; offset 7 changes nothing and answers
    // mismatch(10).
    if (offset != log.size()) return Appended::mismatch(log.size());
    log.append(bytes);
    return Appended::accepted(log.size());
  }

  Answer<Piece> read_log(std::string_view name, std::uint64_t offset) override {
    std::lock_guard hold(*lock);
    calls.push_back("read_log " + std::string(name) + " " + std::to_string(offset));
    if (on_read_log)
      if (auto scripted = on_read_log(name, offset)) return *scripted;
    return piece_of(logs, name, offset);
  }

  Answer<Uploaded> upload_blob(std::string_view name, std::uint64_t offset, std::uint64_t size, bool final,
                               std::string_view bytes) override {
    std::lock_guard hold(*lock);
    calls.push_back("upload_blob " + std::string(name) + " " + std::to_string(offset) + " " + std::to_string(size) +
                    " " + (final ? "final" : "more") + " " + std::to_string(bytes.size()));
    if (on_upload)
      if (auto scripted = on_upload(name, offset, size, final, bytes)) return *scripted;
    // A complete blob is answered before quota and offset are looked at, so sending it again costs
    // nothing even when the store is full.
    if (blobs.contains(name)) return Uploaded::exists();
    // With limit 100 and used 90, a piece of 10 bytes fits and one of 11 gets full(90, 100);
    // earlier pieces stay in partial.
    if (limit && used + bytes.size() > *limit) return Uploaded::full(used, *limit);
    std::string& held = partial[std::string(name)];
    if (offset != held.size()) return Uploaded::mismatch(held.size());
    held.append(bytes);
    used += bytes.size();
    if (!final) return Uploaded::accepted(held.size());
    // held refers into partial, so the bytes are moved out before the entry is erased. The lookup
    // cannot miss, because operator[] above made sure that the entry exists.
    std::string whole = std::move(held);
    partial.erase(partial.find(name));
    // The size compared is the one sent with the final piece. On failure the partial is already
    // gone, so the next upload of this name starts again at offset 0.
    if (whole.size() != size || !name.starts_with(sha256_hex(whole) + ".")) {
      used -= whole.size();
      return std::unexpected(CHANGED_ON_THE_WAY);
    }
    const std::uint64_t length = whole.size();
    blobs[std::string(name)] = std::move(whole);
    return Uploaded::accepted(length);
  }

  Answer<Piece> read_blob(std::string_view name, std::uint64_t offset) override {
    std::lock_guard hold(*lock);
    calls.push_back("read_blob " + std::string(name) + " " + std::to_string(offset));
    if (on_read_blob)
      if (auto scripted = on_read_blob(name, offset)) return *scripted;
    return piece_of(blobs, name, offset);
  }

  // The calls of one operation, by the first word of their record.
  std::vector<std::string> calls_of(std::string_view operation) const {
    std::vector<std::string> out;
    // The added space keeps an operation from matching a longer word that begins with it; equality
    // is for summary, whose record has no arguments.
    for (const std::string& call : calls)
      if (call.starts_with(std::string(operation) + " ") || call == operation) out.push_back(call);
    return out;
  }

 private:
  Answer<Piece> piece_of(const std::map<std::string, std::string, std::less<>>& files, std::string_view name,
                         std::uint64_t offset) const {
    const auto found = files.find(name);
    if (found == files.end()) return std::unexpected("Kestrovane refused a sync request (404 Not Found, missing).");
    const std::string& bytes = found->second;
    // Reading at or past the end gives an empty piece with the total, not an error. The check also
    // keeps substr from throwing on an offset past the end.
    if (offset >= bytes.size()) return Piece{"", bytes.size()};
    // With 10 bytes held and read_cap 4, offset 8 gives the last 2 bytes and the total 10.
    return Piece{bytes.substr(offset, read_cap), bytes.size()};
  }
};

}  // namespace sync_remote
