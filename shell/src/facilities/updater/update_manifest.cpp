/*
 * Parses and checks the manifest JSON that an update endpoint serves. "version", with an optional
 * leading "v", must be a SemVer, and "notes" and "pub_date" are optional texts, null counting as
 * absent. "pub_date" must pass the RFC 3339 syntax check below, and the entry for target under
 * "platforms" must hold a "url" and a "signature" text. The url must use https, or http when
 * allow_insecure is set. Every refusal starts with "invalid update manifest:" and names the member
 * at fault, and the whole parsed document is kept in raw.
 */
#include "update_manifest.hpp"

#include <cctype>

namespace shell {
namespace {

Error refuse(std::string why) {
  return make_error("invalid update manifest: " + std::move(why));
}

// Returns false when the range runs past the end, so callers can probe short strings without
// checking their length first.
bool digits(std::string_view s, std::size_t from, std::size_t count) {
  if (from + count > s.size()) return false;
  for (std::size_t i = from; i < from + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// Expects digits() to have accepted the same range already; for example "2026" read from 0 with
// count 4 gives 2026.
int number(std::string_view s, std::size_t from, std::size_t count) {
  int n = 0;
  for (std::size_t i = from; i < from + count; ++i) n = n * 10 + (s[i] - '0');
  return n;
}

// RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM).
bool is_rfc3339(std::string_view s) {
  // The size check precedes every direct index, and short-circuiting keeps them in bounds; 20 is
  // the shortest form, "YYYY-MM-DDTHH:MM:SSZ".
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' ||
      !digits(s, 8, 2) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2) ||
      s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2)) {
    return false;
  }
  const int month = number(s, 5, 2);
  const int day = number(s, 8, 2);
  // Only ranges are checked: the day against 1..31 whatever the month, and seconds up to 60 to
  // admit a leap second.
  if (month < 1 || month > 12 || day < 1 || day > 31 || number(s, 11, 2) > 23 ||
      number(s, 14, 2) > 59 || number(s, 17, 2) > 60) {
    return false;
  }
  std::size_t i = 19;
  // A fraction needs at least one digit, so "…:05.Z" is refused.
  if (i < s.size() && s[i] == '.') {
    const std::size_t start = ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == start) return false;
  }
  // Whatever follows the seconds and fraction must be exactly the zone: "Z", "z" or a
  // six-character offset such as "+05:30".
  const std::string_view zone = s.substr(i);
  if (zone == "Z" || zone == "z") return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) &&
         zone[3] == ':' && digits(zone, 4, 2) && number(zone, 1, 2) <= 23 &&
         number(zone, 4, 2) <= 59;
}

}  // namespace

// Chosen when compiling, so each build looks up only its own entry under "platforms".
std::string_view update_target() {
#if defined(_WIN32)
  return "windows-x86_64";
#else
  return "linux-x86_64";
#endif
}

Result<UpdateManifest> read_update_manifest(std::string_view text, std::string_view target,
                                            bool allow_insecure) {
  UpdateManifest m;
  try {
    // Json::parse throws on bad syntax; the exception text goes into the refusal.
    m.raw = Json::parse(text);
  } catch (const Json::exception& e) {
    return refuse(std::string("not JSON (") + e.what() + ")");
  }
  if (!m.raw.is_object()) return refuse("not a JSON object");

  const auto version = m.raw.find("version");
  if (version == m.raw.end()) return refuse("\"version\" is missing");
  if (!version->is_string()) return refuse("\"version\" is not a text");
  std::string_view version_text = version->get_ref<const std::string&>();
  // "v1.2.3" is read as "1.2.3".
  if (version_text.starts_with('v')) version_text.remove_prefix(1);
  auto semver = SemVer::parse(version_text);
  if (!semver) return refuse("\"version\": " + semver.message());
  m.version = std::move(*semver);

  // A null "notes" is treated like a missing one and leaves m.notes empty.
  if (const auto notes = m.raw.find("notes"); notes != m.raw.end() && !notes->is_null()) {
    if (!notes->is_string()) return refuse("\"notes\" is not a text");
    m.notes = notes->get<std::string>();
  }
  if (const auto date = m.raw.find("pub_date"); date != m.raw.end() && !date->is_null()) {
    if (!date->is_string() || !is_rfc3339(date->get_ref<const std::string&>())) {
      return refuse("\"pub_date\" is not an RFC 3339 date and time");
    }
    m.pub_date = date->get<std::string>();
  }

  const auto platforms = m.raw.find("platforms");
  if (platforms == m.raw.end()) return refuse("\"platforms\" is missing");
  if (!platforms->is_object()) return refuse("\"platforms\" is not an object");
  const auto platform = platforms->find(target);
  // Names the entry in messages, for example "platforms"."linux-x86_64" is missing.
  const std::string where = "\"platforms\".\"" + std::string(target) + "\"";
  if (platform == platforms->end()) return refuse(where + " is missing: no update for this system");
  if (!platform->is_object()) return refuse(where + " is not an object");

  const auto url = platform->find("url");
  if (url == platform->end() || !url->is_string()) return refuse(where + ".\"url\" is not a text");
  auto parsed = parse_url(url->get_ref<const std::string&>());
  if (!parsed) return refuse(where + ".\"url\": " + parsed.message());
  // Any scheme other than https or http is always refused; http passes only with allow_insecure.
  if (parsed->scheme != "https" && !(allow_insecure && parsed->scheme == "http")) {
    return refuse(where + ".\"url\" does not use https: " + parsed->href());
  }
  m.url = std::move(*parsed);

  const auto signature = platform->find("signature");
  if (signature == platform->end() || !signature->is_string()) {
    return refuse(where + ".\"signature\" is not a text");
  }
  m.signature = signature->get<std::string>();
  return m;
}

}  // namespace shell
