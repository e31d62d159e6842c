/*
 * Turns JSON values into the wording of argument errors and reads named arguments from a call's
 * payload. find_arg locates a member of a JSON object payload, and the read and take functions
 * check that member's type. A failure in take_string_arg reaches the caller as one text, built by
 * invalid_args_text around invalid_type_text. The private helpers append_escaped and float_text
 * give strings and floating-point numbers the literal form those messages show.
 */
#include "shell/args.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>

namespace shell {
namespace {

// A string as an escaped literal in double quotes: quote, backslash and control characters.
void append_escaped(std::string& out, const std::string& text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
          // The C1 control characters U+0080..U+009F.
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}",
                        static_cast<unsigned>(static_cast<unsigned char>(text[i + 1])));
          out += buf;
          ++i;
        } else {
          // Every other byte is copied as it is, so other multi-byte UTF-8 sequences pass through
          // whole.
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// The shortest digits that read back as the same value, always with a fraction or an exponent
// (2.0 is no integer), laid out as JSON writers print numbers: in full from 1e-5 to below 1e16,
// with an exponent beyond that: 1e300, 1.8446744073709552e19, 5e-324.
std::string float_text(double v) {
  char buf[64];
  // Without a precision, scientific to_chars gives the shortest digits that read back to v, such
  // as 1.2345e+02 for 123.45.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (ec != std::errc()) return "0.0";
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = sci.find('e');
  if (e == std::string_view::npos) return std::string(sci);  // inf or nan
  std::string out;
  std::size_t i = 0;
  if (sci[0] == '-') {
    out += '-';
    i = 1;
  }
  // digits collects the mantissa without its point and sign: 1.2345e+02 gives 12345.
  std::string digits;
  for (; i < e; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  int exponent = 0;
  // from_chars rejects a leading plus but accepts a minus, so only the plus is stepped over; e+02
  // reads as 2.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  // Example: 1e16 has exponent 16 and prints as 1e16; 1.5e-7 has exponent -7 and prints as 1.5e-7.
  if (exponent < -5 || exponent >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
  } else if (exponent >= 0) {
    // whole counts the digits before the point: 123.45 has exponent 2, so 3 digits, giving 123.45;
    // 2.0 has digits 2 and whole 1, so nothing is padded and .0 is added.
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, whole);
      out += '.';
      out.append(digits, whole);
    }
  } else {
    // Exponent -3 with digits 1 gives 0., then two zeros, then 1: 0.001.
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

}  // namespace

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      // Unsigned values are read as uint64, so values above the int64 range print unchanged.
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string: {
      std::string out = "string ";
      append_escaped(out, value.get_ref<const std::string&>());
      return out;
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    // A discarded value ends in unknown value, as does any type not listed in the switch.
    case Json::value_t::discarded:
      break;
  }
  return "unknown value";
}

const char* json_kind_text(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::binary:
      return "binary data";
    // Reached by the three number kinds and by discarded values.
    default:
      return "a number";
  }
}

// Example: a found string x and expected f64 give: invalid type: string "x", expected f64.
std::string invalid_type_text(const Json& found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += describe_json_value(found);
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason) {
  // Example: command open, key path and reason R give: invalid args `path` for command `open`: R.
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

Result<const Json*> find_arg(const Invoke& call, std::string_view key) {
  // The payload holds either JSON or bytes; a bytes payload has no keys to look in.
  const Json* args = std::get_if<Json>(&call.payload);
  if (args == nullptr) {
    std::string reason = "command ";
    reason += call.command;
    reason += " expected a value for key ";
    reason += key;
    reason += " but the IPC call used a bytes payload";
    return make_error(invalid_args_text(call.command, key, reason));
  }
  // A JSON payload that is not an object is reported as a missing key, the same as an absent
  // member.
  if (args->is_object()) {
    auto it = args->find(key);
    // The pointer refers into call.payload and is valid only while that payload is unchanged.
    if (it != args->end()) return &*it;
  }
  std::string reason = "command ";
  reason += call.command;
  reason += " missing required key ";
  reason += key;
  return make_error(invalid_args_text(call.command, key, reason));
}

Result<double> read_number_arg(const Invoke& call, std::string_view key) {
  // The converter given to read_arg accepts any JSON number, integer or floating, and converts it
  // to double.
  return read_arg<double>(call, key, [](const Json& v) -> Result<double> {
    if (!v.is_number()) return make_error(invalid_type_text(v, "f64"));
    return v.get<double>();
  });
}

Result<std::string> read_string_arg(const Invoke& call, std::string_view key) {
  return read_arg<std::string>(call, key, [](const Json& v) -> Result<std::string> {
    if (!v.is_string()) return make_error(invalid_type_text(v, "a string"));
    return v.get<std::string>();
  });
}

Result<std::string> take_string_arg(Invoke& call, std::string_view key) {
  auto member = find_arg(call, key);
  if (!member) return member.error();
  if (!(*member)->is_string()) {
    return make_error(
        invalid_args_text(call.command, key, invalid_type_text(**member, "a string")));
  }
  // find_arg answers a member of call.payload, which this caller may change.
  return std::move(const_cast<Json&>(**member).get_ref<std::string&>());
}

}  // namespace shell
