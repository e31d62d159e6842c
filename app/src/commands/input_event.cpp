#include "src/commands/input_event.hpp"

#include <array>
#include <optional>
#include <string>
#include <variant>

#include "shell/args.hpp"

namespace tarvok {
namespace {

using shell::Json;
using shell::make_error;
using shell::Result;

constexpr auto kTags =
    std::to_array<std::string_view>({"move", "down", "up", "click", "scroll", "key", "langtoggle"});

enum class FieldType { Number, Text };

struct Field {
  std::string_view name;
  FieldType type;
};

// A variant's field values, present and of the right type, in declared order.
using FieldValues = std::array<const Json*, 3>;

double number(const FieldValues& v, int i) {
  return v[i]->get<double>();
}
std::string text(const FieldValues& v, int i) {
  return v[i]->get<std::string>();
}

struct VariantShape {
  std::array<Field, 3> fields;
  int count;
  std::string_view sequence_text;  // what a too-short sequence form expected
  InputEvent (*build)(const FieldValues& values);
};

constexpr Field kX{"x", FieldType::Number};
constexpr Field kY{"y", FieldType::Number};
constexpr Field kButton{"button", FieldType::Text};

// By variant number: one shape per alternative of InputEvent, in the order of kTags.
constexpr auto kShapes = std::to_array<VariantShape>({
    {{kX, kY, {}},
     2,
     "struct variant InputEvent::Move with 2 elements",
     [](const FieldValues& v) -> InputEvent {
       return MoveEvent{number(v, 0), number(v, 1)};
     }},
    {{kX, kY, kButton},
     3,
     "struct variant InputEvent::Down with 3 elements",
     [](const FieldValues& v) -> InputEvent {
       return DownEvent{number(v, 0), number(v, 1), text(v, 2)};
     }},
    {{kX, kY, kButton},
     3,
     "struct variant InputEvent::Up with 3 elements",
     [](const FieldValues& v) -> InputEvent {
       return UpEvent{number(v, 0), number(v, 1), text(v, 2)};
     }},
    {{kX, kY, kButton},
     3,
     "struct variant InputEvent::Click with 3 elements",
     [](const FieldValues& v) -> InputEvent {
       return ClickEvent{number(v, 0), number(v, 1), text(v, 2)};
     }},
    {{kX, kY, {"dy", FieldType::Number}},
     3,
     "struct variant InputEvent::Scroll with 3 elements",
     [](const FieldValues& v) -> InputEvent {
       return ScrollEvent{number(v, 0), number(v, 1), number(v, 2)};
     }},
    {{Field{"action", FieldType::Text}, Field{"code", FieldType::Text}, {}},
     2,
     "struct variant InputEvent::Key with 2 elements",
     [](const FieldValues& v) -> InputEvent {
       return KeyEvent{text(v, 0), text(v, 1)};
     }},
    {{}, 0, "", [](const FieldValues&) -> InputEvent { return LangtoggleEvent{}; }},
});
static_assert(kTags.size() == std::variant_size_v<InputEvent> &&
              kShapes.size() == std::variant_size_v<InputEvent>);

std::string missing_field(std::string_view name) {
  std::string out = "missing field `";
  out += name;
  out += '`';
  return out;
}

// A field value checked against its type; nullptr when it fits.
std::optional<std::string> check_field(const Field& field, const Json& value) {
  if (field.type == FieldType::Number) {
    if (!value.is_number()) return shell::invalid_type_text(value, "f64");
  } else if (!value.is_string()) {
    return shell::invalid_type_text(value, "a string");
  }
  return std::nullopt;
}

Result<int> read_tag(const Json& tag) {
  if (!tag.is_string()) return make_error(shell::invalid_type_text(tag, "variant identifier"));
  return read_input_event_kind(tag.get_ref<const std::string&>());
}

Result<InputEvent> read_object(const Json& object) {
  const auto kind_member = object.find("kind");
  if (kind_member == object.end()) return make_error(missing_field("kind"));
  auto kind = read_tag(*kind_member);
  if (!kind) return kind.error();

  // The other members in key order, each looked at once the variant is known.
  const VariantShape& shape = kShapes[*kind];
  FieldValues values{};
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it == kind_member) continue;
    for (int i = 0; i < shape.count; ++i) {
      if (it.key() != shape.fields[i].name) continue;
      if (auto error = check_field(shape.fields[i], *it)) return make_error(std::move(*error));
      values[i] = &*it;
      break;
    }
  }
  for (int i = 0; i < shape.count; ++i) {
    if (values[i] == nullptr) return make_error(missing_field(shape.fields[i].name));
  }
  return shape.build(values);
}

Result<InputEvent> read_sequence(const Json& array) {
  if (array.empty()) return make_error(missing_field("kind"));
  auto tag = read_tag(array[0]);
  if (!tag) return tag.error();

  const VariantShape& shape = kShapes[*tag];
  const std::size_t present = array.size() - 1;
  FieldValues values{};
  for (int i = 0; i < shape.count; ++i) {
    if (static_cast<std::size_t>(i) >= present) {
      return make_error("invalid length " + std::to_string(i) + ", expected " +
                        std::string(shape.sequence_text));
    }
    const Json& value = array[static_cast<std::size_t>(i) + 1];
    if (auto error = check_field(shape.fields[i], value)) return make_error(std::move(*error));
    values[i] = &value;
  }
  if (present > static_cast<std::size_t>(shape.count)) {
    return make_error("invalid length " + std::to_string(present) + ", expected " +
                      std::to_string(shape.count) + " elements in sequence");
  }
  return shape.build(values);
}

}  // namespace

Result<int> read_input_event_kind(std::string_view tag) {
  for (int i = 0; i < static_cast<int>(kTags.size()); ++i) {
    if (tag == kTags[i]) return i;
  }
  std::string out = "unknown variant `";
  out += tag;
  out += "`, expected one of ";
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    if (i != 0) out += ", ";
    out += '`';
    out += kTags[i];
    out += '`';
  }
  return make_error(std::move(out));
}

Result<InputEvent> read_input_event(const Json& value) {
  if (value.is_object()) return read_object(value);
  if (value.is_array()) return read_sequence(value);
  return make_error(shell::invalid_type_text(value, "internally tagged enum InputEvent"));
}

}  // namespace tarvok
