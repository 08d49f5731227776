#pragma once

#include <stdexcept>
#include <string>

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

namespace rollmere {

// A body that cannot be read as text or JSON: bytes not valid in their charset, JSON nested too
// deeply. Malformed JSON itself is reported as the JSON reader's parse_error.
class ResponseFormatError : public std::runtime_error
{
public:
    explicit ResponseFormatError(const std::string &what) : std::runtime_error(what) {}
};

// The charset parameter of a Content-Type value, lower-cased; "" when there is none.
QByteArray charsetOf(const QByteArray &contentType);

// Decodes a body by the charset its Content-Type declares; UTF-8 when it declares none or one
// this platform does not know. Throws ResponseFormatError on malformed input.
QString decodeResponseText(const QByteArray &body, const QByteArray &contentType);

// Strict UTF-8, whatever the response declares.
QString decodeUtf8Text(const QByteArray &body);

// Parses a JSON document of any top-level type. Nesting deeper than `maxJsonDepth` is refused,
// since writing such a value back out would exhaust the stack.
inline constexpr int maxJsonDepth = 512;
nlohmann::ordered_json parseJsonText(const QString &text);

} // namespace rollmere
