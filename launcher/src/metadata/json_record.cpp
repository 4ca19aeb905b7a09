#include "metadata/json_record.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "main/error.hpp"
#include "metadata/json_stream.hpp"

// Decoding is driven by the event (SAX) interface of the JSON library, fed by
// a JsonStream, so the document is decoded while it is read and never held
// whole. The parser keeps its nesting on the heap and the decoder below only
// counts the depth of values it skips, so no depth of input recurses.
//
// Positions: every message names where the reader stopped, as defined by
// TextPosition (the line and column of the last byte read, column 0 before the
// first byte of a line). A fault in a token names its last byte read (the
// offending byte for a bad character, the closing quote of a string, the last
// digit of a number: the byte the parser looks at after a number to find its
// end is not counted); a fault found at end of input names the last byte of
// the document (column 0 for an empty one).

namespace talvoren::metadata {

namespace {

using Json = nlohmann::json;

// Lets the parser pull bytes from a JsonStream. A default-constructed iterator
// is the end, and any other equals it once the stream has ended.
class StreamIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  StreamIterator() = default;
  explicit StreamIterator(JsonStream& stream) : stream_(&stream) {}

  reference operator*() const { return stream_->peek(); }
  StreamIterator& operator++() {
    stream_->take();
    return *this;
  }
  friend bool operator==(const StreamIterator& a, const StreamIterator& b) {
    return a.ended() == b.ended();
  }

 private:
  bool ended() const { return stream_ == nullptr || stream_->at_end(); }

  JsonStream* stream_ = nullptr;
};

// A value the parser reported, kept raw and described only if it is refused.
struct Found {
  enum class Kind {
    string,
    signed_integer,
    unsigned_integer,
    floating,
    boolean,
    null,
    map,
    sequence
  };
  Kind kind;
  std::string* text = nullptr;
  std::int64_t signed_integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  bool boolean = false;

  bool is_container() const { return kind == Kind::map || kind == Kind::sequence; }
};

// A string for a message: quoted, with quotes, backslashes and control
// characters escaped so the message stays on one line.
std::string quote_for_message(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\u{";
      if (byte >= 0x10) out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
      out += '}';
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The shortest text that reads back as the same double, always with a
// fraction or an exponent so that it reads as a floating point number.
std::string shortest_float(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string describe(const Found& found) {
  switch (found.kind) {
    case Found::Kind::string:
      return "string " + quote_for_message(*found.text);
    case Found::Kind::signed_integer:
      return "integer `" + std::to_string(found.signed_integer) + "`";
    case Found::Kind::unsigned_integer:
      return "integer `" + std::to_string(found.unsigned_integer) + "`";
    case Found::Kind::floating:
      return "floating point `" + shortest_float(found.floating) + "`";
    case Found::Kind::boolean:
      return found.boolean ? "boolean `true`" : "boolean `false`";
    case Found::Kind::null:
      return "null";
    case Found::Kind::map:
      return "map";
    case Found::Kind::sequence:
      return "sequence";
  }
  return "value";
}

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// What the parser said about a syntax fault, taken apart. Its report reads
// "... while parsing {context} - {detail}", the detail being either
// "unexpected {token}; expected {token}" or the scanner's own error text
// followed by "; last read: '{bytes}'".
struct ParserReport {
  std::string context;
  std::string unexpected;
  std::string scanner_error;
};

ParserReport take_apart(const std::string& report) {
  ParserReport parts;
  const std::string_view kWhile = "while parsing ";
  const std::size_t context_at = report.find(kWhile);
  if (context_at == std::string::npos) return parts;
  const std::size_t detail_at = report.find(" - ", context_at);
  if (detail_at == std::string::npos) return parts;
  parts.context = report.substr(context_at + kWhile.size(), detail_at - context_at - kWhile.size());
  const std::string detail = report.substr(detail_at + 3);
  if (starts_with(detail, "unexpected ")) {
    parts.unexpected = detail.substr(11, detail.find("; expected ") - 11);
  } else {
    parts.scanner_error = detail.substr(0, detail.find("; last read: "));
  }
  return parts;
}

// What was being read when the input ended.
std::string eof_while_parsing(const std::string& context) {
  if (context == "value") return "EOF while parsing a value";
  if (context == "array") return "EOF while parsing a list";
  return "EOF while parsing an object";
}

// A token that does not fit where it stands, said as what should stand there.
std::string unexpected_token(const std::string& context, const std::string& token,
                             bool inside_array) {
  // A "]" where an array value is due, or a "}" where a member name is due,
  // can only follow a comma: "[]" and "{}" are read as empty containers.
  if (context == "value")
    return token == "']'" && inside_array ? "trailing comma" : "expected value";
  if (context == "object key") return token == "'}'" ? "trailing comma" : "key must be a string";
  if (context == "object separator") return "expected `:`";
  if (context == "object") return "expected `,` or `}`";
  if (context == "array") return "expected `,` or `]`";
  return "syntax error";
}

std::string scanner_fault(const ParserReport& report, bool at_end_of_input, bool inside_array) {
  const std::string& error = report.scanner_error;
  const bool in_string = starts_with(error, "invalid string");
  if (at_end_of_input)
    return in_string ? "EOF while parsing a string" : eof_while_parsing(report.context);
  if (starts_with(error, "invalid literal"))
    return unexpected_token(report.context, "", inside_array);
  if (starts_with(error, "invalid number")) return "invalid number";
  if (starts_with(error, "invalid string: control character"))
    return "control character (\\u0000-\\u001F) found while parsing a string";
  if (starts_with(error, "invalid string: ill-formed UTF-8")) return "invalid UTF-8 in string";
  if (starts_with(error, "invalid string: surrogate U+D800"))
    return "lone leading surrogate in hex escape";
  if (starts_with(error, "invalid string: surrogate U+DC00"))
    return "lone trailing surrogate in hex escape";
  if (in_string) return "invalid escape";
  return error;
}

std::string syntax_fault(const Json::exception& error, bool at_end_of_input, bool inside_array) {
  // 406: a number too large for a double.
  if (error.id == 406) return "number out of range";
  const ParserReport report = take_apart(error.what());
  if (!report.scanner_error.empty()) return scanner_fault(report, at_end_of_input, inside_array);
  // The scanner also ends the input at a NUL byte; only a real end is EOF.
  if (report.unexpected == "end of input" && at_end_of_input)
    return eof_while_parsing(report.context);
  return unexpected_token(report.context, report.unexpected, inside_array);
}

// Builds the fields of one record from the parser's events. Every fault
// throws at once, with the position of the token that showed it.
class RecordDecoder {
 public:
  RecordDecoder(const RecordShape& shape, JsonStream& stream)
      : shape_(shape), stream_(stream), values_(shape.fields.size()), seen_(shape.fields.size()) {}

  // The event interface of the JSON library.
  bool null() { return value({.kind = Found::Kind::null}); }
  bool boolean(bool b) { return value({.kind = Found::Kind::boolean, .boolean = b}); }
  bool number_integer(Json::number_integer_t n) {
    return number({.kind = Found::Kind::signed_integer, .signed_integer = n});
  }
  bool number_unsigned(Json::number_unsigned_t n) {
    return number({.kind = Found::Kind::unsigned_integer, .unsigned_integer = n});
  }
  bool number_float(Json::number_float_t n, const Json::string_t&) {
    return number({.kind = Found::Kind::floating, .floating = n});
  }
  bool string(Json::string_t& text) { return value({.kind = Found::Kind::string, .text = &text}); }
  bool binary(Json::binary_t&) { return true; }  // only binary formats produce these
  bool start_object(std::size_t) {
    open_arrays_.push_back(false);
    return value({.kind = Found::Kind::map});
  }
  bool start_array(std::size_t) {
    open_arrays_.push_back(true);
    return value({.kind = Found::Kind::sequence});
  }
  bool end_object() { return end(); }
  bool end_array() { return end(); }
  bool key(Json::string_t& name);
  bool parse_error(std::size_t parser_position, const std::string& last_token,
                   const Json::exception& error);

  std::vector<FieldValue> take_values() { return std::move(values_); }

 private:
  enum class Expect {
    record,          // the top-level value
    member_name,     // a member name or the end of the object form
    field_value,     // the value of field_ in the object form
    array_field,     // value index_ of the array form, or its end
    list_item,       // a text of the list in field_, or its end
    skipped_value,   // the value of a member the record does not know
    inside_skipped,  // inside a skipped container, skip_depth_ levels deep
    nothing,         // the record is complete
  };

  bool number(const Found& found);
  bool value(const Found& found) { return value(found, stream_.position()); }
  bool value(const Found& found, TextPosition token_end);
  bool end();
  void record_value(const Found& found);
  void field_value(const Found& found);
  void field_done();
  void check_all_fields_seen();
  [[noreturn]] void fail(const std::string& message);
  [[noreturn]] void fail_type(const Found& found, std::string_view expected);

  const RecordShape& shape_;
  JsonStream& stream_;
  std::vector<FieldValue> values_;
  std::vector<bool> seen_;
  // For syntax messages: whether each open container is an array.
  std::vector<bool> open_arrays_;
  Expect expect_ = Expect::record;
  bool array_form_ = false;
  std::size_t field_ = 0;
  std::size_t index_ = 0;
  std::uint64_t skip_depth_ = 0;
  // Where the token behind the current event ends.
  TextPosition token_end_;
};

bool RecordDecoder::number(const Found& found) {
  // The parser finds the end of a number by reading the byte after it; that
  // byte is read again as the next token and is not part of this one.
  return value(found, stream_.last_look_found_end() ? stream_.position() : stream_.before_last());
}

bool RecordDecoder::value(const Found& found, TextPosition token_end) {
  token_end_ = token_end;
  switch (expect_) {
    case Expect::record:
      record_value(found);
      break;
    case Expect::field_value:
      field_value(found);
      break;
    case Expect::array_field:
      if (index_ == shape_.fields.size()) fail("trailing characters");
      field_ = index_;
      field_value(found);
      break;
    case Expect::list_item:
      if (found.kind != Found::Kind::string) fail_type(found, "a string");
      values_[field_].list.push_back(std::move(*found.text));
      break;
    case Expect::skipped_value:
      if (found.is_container()) {
        skip_depth_ = 1;
        expect_ = Expect::inside_skipped;
      } else {
        expect_ = Expect::member_name;
      }
      break;
    case Expect::inside_skipped:
      if (found.is_container()) ++skip_depth_;
      break;
    case Expect::member_name:  // the parser gives a key here, never a value
    case Expect::nothing:      // the parser stops after the top-level value
      break;
  }
  return true;
}

bool RecordDecoder::end() {
  open_arrays_.pop_back();
  token_end_ = stream_.position();
  switch (expect_) {
    case Expect::member_name:
      check_all_fields_seen();
      expect_ = Expect::nothing;
      break;
    case Expect::array_field:
      if (index_ < shape_.fields.size()) {
        const std::size_t n = shape_.fields.size();
        fail("invalid length " + std::to_string(index_) + ", expected struct " +
             std::string(shape_.name) + " with " + std::to_string(n) +
             (n == 1 ? " element" : " elements"));
      }
      expect_ = Expect::nothing;
      break;
    case Expect::list_item:
      field_done();
      break;
    case Expect::inside_skipped:
      if (--skip_depth_ == 0) expect_ = Expect::member_name;
      break;
    default:
      break;
  }
  return true;
}

bool RecordDecoder::key(Json::string_t& name) {
  if (expect_ != Expect::member_name) return true;  // inside a skipped value
  token_end_ = stream_.position();
  for (std::size_t i = 0; i < shape_.fields.size(); ++i) {
    if (shape_.fields[i].name != name) continue;
    if (seen_[i]) fail("duplicate field `" + name + "`");
    field_ = i;
    expect_ = Expect::field_value;
    return true;
  }
  expect_ = Expect::skipped_value;
  return true;
}

void RecordDecoder::record_value(const Found& found) {
  if (found.kind == Found::Kind::map) {
    expect_ = Expect::member_name;
  } else if (found.kind == Found::Kind::sequence) {
    array_form_ = true;
    expect_ = Expect::array_field;
  } else {
    fail_type(found, "struct " + std::string(shape_.name));
  }
}

void RecordDecoder::field_value(const Found& found) {
  if (shape_.fields[field_].type == FieldType::text_list) {
    if (found.kind != Found::Kind::sequence) fail_type(found, "a sequence");
    expect_ = Expect::list_item;
    return;
  }
  if (found.kind != Found::Kind::string) fail_type(found, "a string");
  values_[field_].text = std::move(*found.text);
  field_done();
}

void RecordDecoder::field_done() {
  seen_[field_] = true;
  if (array_form_) {
    ++index_;
    expect_ = Expect::array_field;
  } else {
    expect_ = Expect::member_name;
  }
}

void RecordDecoder::check_all_fields_seen() {
  for (std::size_t i = 0; i < shape_.fields.size(); ++i)
    if (!seen_[i]) fail("missing field `" + std::string(shape_.fields[i].name) + "`");
}

bool RecordDecoder::parse_error(std::size_t parser_position, const std::string&,
                                const Json::exception& error) {
  // The parser counts the bytes it has consumed, the end of input included,
  // less the byte it looked at after a number and put back.
  const auto taken = stream_.taken();
  const bool at_end_of_input = parser_position == taken + 1;
  token_end_ = parser_position + 1 == taken ? stream_.before_last() : stream_.position();
  const bool inside_array = !open_arrays_.empty() && open_arrays_.back();
  fail(syntax_fault(error, at_end_of_input, inside_array));
}

void RecordDecoder::fail(const std::string& message) {
  throw LauncherError(message + position_suffix(token_end_));
}

void RecordDecoder::fail_type(const Found& found, std::string_view expected) {
  fail("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The parser would skip a leading byte-order mark silently. It is not JSON
// whitespace, and no JSON value begins with its first byte, so it is refused.
void refuse_byte_order_mark(JsonStream& stream) {
  if (stream.at_end() || static_cast<unsigned char>(stream.peek()) != 0xEF) return;
  stream.take();
  throw LauncherError("expected value" + position_suffix(stream.position()));
}

// Reads the rest of the stream: only whitespace may follow the value.
void expect_only_whitespace(JsonStream& stream) {
  while (!stream.at_end()) {
    const char c = stream.peek();
    stream.take();
    if (!is_json_whitespace(c))
      throw LauncherError("trailing characters" + position_suffix(stream.position()));
  }
}

}  // namespace

std::vector<FieldValue> decode_record(const RecordShape& shape, const ByteSource& source) {
  JsonStream stream(source);
  refuse_byte_order_mark(stream);
  RecordDecoder decoder(shape, stream);
  // Not strict: the parser stops right after the value, and the rest of the
  // stream is checked here with the same positions. The decoder throws on
  // every fault, so the parser never stops early without an exception.
  Json::sax_parse(StreamIterator(stream), StreamIterator(), &decoder, Json::input_format_t::json,
                  /*strict=*/false, /*ignore_comments=*/false);
  expect_only_whitespace(stream);
  return decoder.take_values();
}

}  // namespace talvoren::metadata
