/*
 * Turns a page number, a row total and a page size into a paged list answer with row range, URLs
 * and link bar. The query text becomes a page of at least 1; the total gives the last page, and
 * both steer the links. The page is not clamped to the last one, so a page past the end still gets
 * a previous link, but no next link.
 */
#include "server/attendance_page.h"

#include <algorithm>
#include <charconv>

namespace rollmere::server {

namespace {

// Pages around the current one and at both ends get a link; longer runs collapse into "...".
constexpr std::int64_t linksAroundCurrent = 3;
constexpr std::int64_t linksAtEnds = 2;

std::vector<Links> pageLinks(std::int64_t page, std::int64_t lastPage, const std::string &path)
{
    const auto url = [&](std::int64_t n) { return path + "?page=" + std::to_string(n); };
    std::vector<Links> links;
    links.push_back({page > 1 ? std::optional(url(page - 1)) : std::nullopt, "« Previous", false});
    std::int64_t previous = 0;
    for (std::int64_t n = 1; n <= lastPage; ++n) {
        // n - page cannot overflow, page + k could.
        const bool shown = n <= linksAtEnds || n > lastPage - linksAtEnds ||
                           (n - page >= -linksAroundCurrent && n - page <= linksAroundCurrent);
        if (!shown) {
            // Jump over the hidden run in one step, so a huge page count costs no long loop.
            const std::int64_t tail = lastPage - linksAtEnds + 1;
            // Hidden pages before the current one resume at its window, but no later than the
            // tail, which matters when page lies past the end. For page 10 of 20, n = 3 resumes at
            // 7 and n = 14 at 19.
            const std::int64_t resume = n - page < 0 ? std::min(page - linksAroundCurrent, tail) : tail;
            n = resume - 1;
            continue;
        }
        if (previous != 0 && n != previous + 1)
            links.push_back({std::nullopt, "...", false});
        links.push_back({url(n), std::to_string(n), n == page});
        previous = n;
    }
    links.push_back({page < lastPage ? std::optional(url(page + 1)) : std::nullopt, "Next »", false});
    return links;
}

} // namespace

std::int64_t requestedPage(std::string_view value)
{
    std::int64_t page = 0;
    const char *end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, page);
    // Trailing characters ("12x"), overflow, empty text, zero and negatives all give page 1.
    if (ec != std::errc() || ptr != end || page < 1)
        return 1;
    return page;
}

std::int64_t pageCount(std::int64_t total, std::int64_t perPage)
{
    // Rounds up without adding to total first, which could overflow: 41 rows at 20 give 3. perPage
    // must not be 0.
    return total <= 0 ? 1 : total / perPage + (total % perPage != 0 ? 1 : 0);
}

AttendanceListResponseDataModel buildAttendancePage(std::vector<AttendanceListPaginatedDataModel> rows,
                                                    std::int64_t total, std::int64_t page,
                                                    std::int64_t perPage, const std::string &path)
{
    const std::int64_t lastPage = pageCount(total, perPage);
    const auto url = [&](std::int64_t n) { return path + "?page=" + std::to_string(n); };
    AttendanceListResponseDataModel answer;
    answer.currentPage = page;
    // Without rows the range stays unset, and the product, which a huge page could overflow, is
    // skipped. Five rows on page 3 at 20 give 41 to 45.
    if (!rows.empty()) {
        answer.from = (page - 1) * perPage + 1;
        answer.to = *answer.from + static_cast<std::int64_t>(rows.size()) - 1;
    }
    answer.data = std::move(rows);
    answer.firstPageUrl = url(1);
    answer.lastPage = lastPage;
    answer.lastPageUrl = url(lastPage);
    answer.links = pageLinks(page, lastPage, path);
    if (page < lastPage)
        answer.nextPageUrl = url(page + 1);
    answer.path = path;
    answer.perPage = perPage;
    if (page > 1)
        answer.prevPageUrl = url(page - 1);
    answer.total = total;
    return answer;
}

} // namespace rollmere::server
