#include "app/services/response_text.h"

#include <algorithm>
#include <string>

#include <QList>
#include <QStringDecoder>

namespace rollmere {

namespace {

// Stateless decoders report a sequence cut off at the end of the body as an error instead of
// keeping it for more input that never comes.
QString decodeWith(QStringDecoder decoder, const QByteArray &body)
{
    QString text = decoder.decode(body);
    if (decoder.hasError())
        throw ResponseFormatError("the response body is not valid " + std::string(decoder.name()));
    return text;
}

// The deepest nesting of arrays and objects outside strings. On the part of a text the parser
// accepts this is its own depth, so a text within the limit never reaches it.
int bracketDepth(const std::string &text)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            deepest = std::max(deepest, ++depth);
        else if (c == ']' || c == '}')
            --depth;
    }
    return deepest;
}

} // namespace

QByteArray charsetOf(const QByteArray &contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parameter.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value.toLower();
    }
    return {};
}

QString decodeResponseText(const QByteArray &body, const QByteArray &contentType)
{
    const QByteArray charset = charsetOf(contentType);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData(), QStringConverter::Flag::Stateless);
        if (decoder.isValid())
            return decodeWith(std::move(decoder), body);
    }
    return decodeUtf8Text(body);
}

QString decodeUtf8Text(const QByteArray &body)
{
    return decodeWith(QStringDecoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless), body);
}

nlohmann::ordered_json parseJsonText(const QString &text)
{
    using Json = nlohmann::ordered_json;
    const std::string utf8 = text.toStdString();
    // The parser's callback form looks through an array's elements each time one of them closes, so
    // a large answer took seconds; it only serves a document that may be too deep.
    if (bracketDepth(utf8) <= maxJsonDepth)
        return Json::parse(utf8);
    const Json::parser_callback_t limitDepth = [](int depth, Json::parse_event_t, Json &) {
        if (depth > maxJsonDepth)
            throw ResponseFormatError("the JSON document is nested deeper than " +
                                      std::to_string(maxJsonDepth) + " levels");
        return true;
    };
    return Json::parse(utf8, limitDepth);
}

} // namespace rollmere
