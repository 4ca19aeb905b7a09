#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/byte_source.hpp"

namespace talvoren::metadata {

// The JSON types a record field may have.
enum class FieldType { text, text_list };

struct FieldShape {
  std::string_view name;
  FieldType type;
};

// A record as the decoder sees it: its name (for the "struct {name}" texts of
// the messages) and its fields in order. The order is the one of the array
// form and the one in which missing fields are looked for.
struct RecordShape {
  std::string_view name;
  std::span<const FieldShape> fields;
};

// One decoded field; `text` or `list` is filled, according to its type.
struct FieldValue {
  std::string text;
  std::vector<std::string> list;
};

// Decodes one record from `source` while it is read: an object with every
// field once (other members read and discarded), or an array of the field
// values in order. Reads the source to its end; only JSON whitespace may
// follow the value. Returns the values in field order.
// Throws LauncherError with the reader's message and " at line L column C";
// a failed read of the source throws its own error unchanged.
std::vector<FieldValue> decode_record(const RecordShape& shape, const ByteSource& source);

}  // namespace talvoren::metadata
