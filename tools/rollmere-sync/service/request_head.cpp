/*
 * Parses an HTTP request line from the bytes received so far, keeping no state between calls. The
 * caller passes its whole buffer again after each read. Without a blank line the result stays
 * Incomplete, unless the start already rules out a request or the limit is reached; header fields
 * are not examined.
 */
#include "tools/rollmere-sync/service/request_head.h"

#include <algorithm>

namespace rollmere::sync {

namespace {

bool isToken(const QByteArray &text)
{
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

} // namespace

RequestHead parseRequestHead(const QByteArray &received, std::size_t maxBytes)
{
    RequestHead head;
    const QByteArray window = received.left(static_cast<qsizetype>(maxBytes));
    // Clients end lines with CRLF; a bare LF is taken too.
    qsizetype end = window.indexOf("\r\n\r\n");
    if (end < 0)
        end = window.indexOf("\n\n");
    if (end < 0) {
        const qsizetype lineEnd = window.indexOf('\n');
        const QByteArray firstLine = (lineEnd < 0 ? window : window.left(lineEnd));
        // A request line that can no longer become one is refused without waiting for the rest.
        const qsizetype space = firstLine.indexOf(' ');
        const QByteArray method = space < 0 ? firstLine : firstLine.left(space);
        const bool methodSoFar =
            std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
        // An empty method passes, so an empty buffer stays Incomplete, as does "GE"; "get" or a
        // leading space is refused at once.
        if (!methodSoFar || method.size() > 16 || space == 0)
            head.state = RequestHead::State::Malformed;
        else if (static_cast<std::size_t>(received.size()) >= maxBytes)
            head.state = RequestHead::State::TooLarge;
        return head;
    }
    const QByteArray line = window.left(window.indexOf('\n')).trimmed();
    const QList<QByteArray> parts = line.split(' ');
    // split() keeps empty parts, so two spaces in a row make four parts and are refused; trimmed()
    // has already removed the CR that would end the version.
    if (parts.size() != 3 || !isToken(parts[0]) || !parts[1].startsWith('/') ||
        !parts[2].startsWith("HTTP/1.")) {
        head.state = RequestHead::State::Malformed;
        return head;
    }
    head.state = RequestHead::State::Complete;
    head.method = parts[0];
    const qsizetype query = parts[1].indexOf('?');
    head.path = query < 0 ? parts[1] : parts[1].left(query);
    return head;
}

} // namespace rollmere::sync
