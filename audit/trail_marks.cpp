/*
 * Reads chain marks out of trail lines. chainMarkOf turns one line into a mark, ChainMarks keeps
 * one path's marks from its latest "chain-begun" on, and the month-file scans find a path's newest
 * mark or the chains left open. Each month file is read through LineStream. A line over
 * TrailLineLimit or not whole is skipped, so it never yields a mark. Marks met later replace
 * earlier ones.
 */
#include "trail_marks.h"

#include "audit_trail.h"
#include "file_bytes.h"
#include "line_stream.h"

#include <algorithm>
#include <dirent.h>
#include <unistd.h>

namespace {

// Lines longer than 1,048,576 bytes are skipped rather than held whole.
constexpr std::size_t TrailLineLimit = 1 << 20;

bool isMark(const std::string& Event) {
    return Event == "chain-begun" || Event == "chain-seal" || Event == "chain-close";
}

// The path as jsonString writes it between its quotes: a line without it is passed over unread.
std::string jsonText(const std::string& Text) {
    const std::string quoted = jsonString(Text);
    // Strips the surrounding quotes, so the path is left escaped as it appears inside a line.
    return quoted.substr(1, quoted.size() - 2);
}

} // namespace

JsonMembers chainMarkMembers(const ChainMark& Mark) {
    return {{"path", jsonString(Mark.path)},
            {"device", jsonNumber(static_cast<std::int64_t>(Mark.device))},
            {"inode", jsonNumber(static_cast<std::int64_t>(Mark.inode))},
            {"line", jsonNumber(static_cast<std::int64_t>(Mark.line))},
            {"head", jsonString(toHex(Mark.head))}};
}

std::optional<ChainMark> chainMarkOf(std::string_view Line) {
    ChainMark mark;
    mark.event = trailField(Line, "event");
    // A line whose event is not one of the three marks yields nothing before any other field is
    // parsed.
    if (!isMark(mark.event))
        return std::nullopt;
    const auto head = digestFromHex(trailField(Line, "head"));
    const std::string line = trailField(Line, "line");
    // A mark needs a head that parses as hex and a non-empty line number; a missing device or
    // inode parses as 0.
    if (!head || line.empty())
        return std::nullopt;
    mark.path = jsonStringBytes(trailField(Line, "path"));
    mark.time = trailField(Line, "time");
    mark.head = *head;
    mark.line = std::strtoull(line.c_str(), nullptr, 10);
    mark.device = std::strtoull(trailField(Line, "device").c_str(), nullptr, 10);
    mark.inode = std::strtoull(trailField(Line, "inode").c_str(), nullptr, 10);
    return mark;
}

void ChainMarks::take(std::string_view Line) {
    // A quick substring test: a line lacking the escaped path cannot be this path's mark, so it is
    // not parsed.
    if (Line.find(jsonText(path)) == std::string_view::npos)
        return;
    auto mark = chainMarkOf(Line);
    if (!mark || mark->path != path)
        return;
    // A new chain for the path drops every earlier chain's marks, and its begun mark becomes the
    // first kept.
    if (mark->event == "chain-begun")
        marks.clear();
    marks.push_back(std::move(*mark));
}

namespace {

// The marks of one month file, in order.
std::vector<ChainMark> marksOfMonth(const std::string& File) {
    std::vector<ChainMark> marks;
    std::string reason;
    const int fd = openForReading(File, reason);
    if (fd < 0)
        return marks;
    LineStream lines(fd, 0);
    std::string text;
    bool whole = false;
    // before holds the offset at the start of each read; a read that neither fits nor advances
    // marks the end of the file.
    for (std::uint64_t before = 0;; before = lines.offset()) {
        const bool fits = lines.shortLine(text, TrailLineLimit, whole);
        if (!fits && lines.offset() == before)
            break;
        // The text test spares a full parse for lines that carry no chain event.
        if (!fits || !whole || text.find("\"event\":\"chain-") == std::string::npos)
            continue;
        if (auto mark = chainMarkOf(text))
            marks.push_back(std::move(*mark));
    }
    close(fd);
    return marks;
}

} // namespace

std::optional<ChainMark> lastChainMark(const std::string& Folder, const std::string& Path) {
    const auto names = trailMonthFiles(Folder);
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        const auto marks = marksOfMonth(Folder + "/" + *name);
        for (auto mark = marks.rbegin(); mark != marks.rend(); ++mark)
            if (mark->path == Path)
                return *mark;
    }
    return std::nullopt;
}

std::vector<ChainMark> chainsLeftOpen(const std::string& Folder) {
    const auto names = trailMonthFiles(Folder);
    std::vector<ChainMark> last;
    // Only the last two month files are read, or all of them when there are fewer.
    for (std::size_t i = names.size() > 2 ? names.size() - 2 : 0; i < names.size(); ++i)
        for (ChainMark& mark : marksOfMonth(Folder + "/" + names[i])) {
            const auto same = std::find_if(last.begin(), last.end(), [&](const ChainMark& Other) {
                return Other.path == mark.path;
            });
            // Keeps one mark per path, a later mark replacing an earlier one.
            if (same == last.end())
                last.push_back(std::move(mark));
            else
                *same = std::move(mark);
        }
    // A chain whose newest mark is a close is finished, so it is dropped.
    std::erase_if(last, [](const ChainMark& Mark) { return Mark.event == "chain-close"; });
    return last;
}
