#include "IniDocument.h"

#include <algorithm>

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool enclosedInQuotes(std::string_view s)
{
    return s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front();
}

char foldChar(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return foldChar(x) == foldChar(y);
           });
}

std::string withoutLineBreaks(std::string_view value)
{
    std::string out(value);
    std::replace(out.begin(), out.end(), '\r', ' ');
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

// Quotes that make value() read back exactly the text: its trimming and quote removal would
// otherwise eat blanks at the ends or a pair of quotes that belongs to the text.
std::string quotedIfNeeded(std::string text)
{
    if (!text.empty() && (isBlank(text.front()) || isBlank(text.back()) || enclosedInQuotes(text)))
        return '"' + text + '"';
    return text;
}

} // namespace

IniDocument::IniDocument(std::string text) : m_source(std::move(text))
{
    std::string_view rest = m_source;
    if (rest.starts_with(kBom)) {
        m_bom = rest.substr(0, kBom.size());
        rest.remove_prefix(kBom.size());
    }
    m_sections.emplace_back();
    bool endingSeen = false;
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of("\r\n");
        std::string_view lineText = rest.substr(0, end);
        std::string_view ending;
        if (end != std::string_view::npos) {
            const bool crlf = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n';
            ending = rest.substr(end, crlf ? 2 : 1);
            if (!endingSeen) {
                m_defaultEnding = ending;
                endingSeen = true;
            }
        }
        rest.remove_prefix(lineText.size() + ending.size());

        Line line = parseLine(lineText, ending);
        if (line.kind == LineKind::Header) {
            m_firstSection.try_emplace(foldCase(line.name), m_sections.size());
            m_sections.emplace_back();
        }
        m_sections.back().lines.push_back(line);
    }
}

IniDocument::Line IniDocument::parseLine(std::string_view text, std::string_view ending)
{
    Line line;
    line.text = text;
    line.ending = ending;
    const std::string_view content = trimmed(text);
    if (content.starts_with('[')) {
        const std::size_t close = content.find(']');
        if (close != std::string_view::npos) {
            line.kind = LineKind::Header;
            line.name = trimmed(content.substr(1, close - 1));
        }
        return line;
    }
    if (content.starts_with(';'))
        return line;
    const std::size_t equals = text.find('=');
    if (equals != std::string_view::npos) {
        line.kind = LineKind::Key;
        line.name = trimmed(text.substr(0, equals));
        line.valueBegin = equals + 1;
    }
    return line;
}

std::string IniDocument::foldCase(std::string_view name)
{
    std::string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(), foldChar);
    return folded;
}

std::string_view IniDocument::readValue(const Line& line)
{
    std::string_view value = trimmed(line.text.substr(line.valueBegin));
    if (enclosedInQuotes(value))
        value = value.substr(1, value.size() - 2);
    return value;
}

const IniDocument::Section* IniDocument::findSection(std::string_view name) const
{
    const auto it = m_firstSection.find(foldCase(name));
    return it == m_firstSection.end() ? nullptr : &m_sections[it->second];
}

std::optional<std::string_view> IniDocument::value(std::string_view section,
                                                   std::string_view key) const
{
    const Section* s = findSection(section);
    if (!s)
        return std::nullopt;
    for (const Line& line : s->lines) {
        if (line.kind == LineKind::Key && sameName(line.name, key))
            return readValue(line);
    }
    return std::nullopt;
}

std::string_view IniDocument::keep(std::string text)
{
    return m_added.emplace_back(std::move(text));
}

std::string_view IniDocument::endingAfter(const Line& line) const
{
    return line.ending.empty() ? m_defaultEnding : line.ending;
}

void IniDocument::setValue(std::string_view section, std::string_view key, std::string_view value)
{
    const std::string oneLine = withoutLineBreaks(value);
    const std::string written = quotedIfNeeded(oneLine);

    auto found = m_firstSection.find(foldCase(section));
    if (found == m_firstSection.end()) {
        std::vector<Line>& lastLines = m_sections.back().lines;
        if (!lastLines.empty() && lastLines.back().ending.empty())
            lastLines.back().ending = m_defaultEnding;
        const std::string_view header = keep("[" + std::string(section) + "]");
        found = m_firstSection.emplace(foldCase(section), m_sections.size()).first;
        m_sections.emplace_back().lines.push_back(parseLine(header, m_defaultEnding));
    }
    std::vector<Line>& lines = m_sections[found->second].lines;

    std::size_t insertAfter = 0; // the header
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Line& line = lines[i];
        if (line.kind != LineKind::Key)
            continue;
        if (sameName(line.name, key)) {
            if (readValue(line) == oneLine)
                return; // already reads as the value: leave the hand-written line alone
            const std::string_view text =
                keep(std::string(line.text.substr(0, line.valueBegin)) + written);
            line = parseLine(text, line.ending);
            return;
        }
        insertAfter = i;
    }

    Line& previous = lines[insertAfter];
    const std::string_view ending = endingAfter(previous);
    if (previous.ending.empty())
        previous.ending = ending;
    const std::string_view text = keep(std::string(key) + "=" + written);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAfter) + 1,
                 parseLine(text, ending));
}

std::string IniDocument::text() const
{
    std::size_t size = m_bom.size();
    for (const Section& s : m_sections)
        for (const Line& line : s.lines)
            size += line.text.size() + line.ending.size();
    std::string out;
    out.reserve(size);
    out += m_bom;
    for (const Section& s : m_sections) {
        for (const Line& line : s.lines) {
            out += line.text;
            out += line.ending;
        }
    }
    return out;
}
