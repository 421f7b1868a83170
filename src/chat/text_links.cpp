#include "text_links.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

// One pass from left to right. An address runs from its scheme to the end of
// the run of address characters it stands in; every scheme inside one run
// shares that end, so the run, its trailing punctuation and its closing
// brackets are measured once, and each scheme in it is judged in constant
// time from there (a web address by its host alone, a mail address by where
// its '@' signs fall). Only an address that is taken is handed to QUrl whole.

namespace {

struct Scheme {
    QLatin1StringView prefix;
    bool web; // needs a host after "//"
};

constexpr std::array<Scheme, 3> kSchemes{Scheme{QLatin1StringView("https://"), true},
                                         Scheme{QLatin1StringView("http://"), true},
                                         Scheme{QLatin1StringView("mailto:"), false}};

bool isAsciiAlnum(QChar c) {
    return c.unicode() < 0x80 && c.isLetterOrNumber();
}

// A letter, digit or one of "+-." before the scheme makes it part of another
// word or scheme ("xhttp://", "web+https://"), not the start of an address.
bool continuesWord(QChar c) {
    return isAsciiAlnum(c) || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.');
}

bool isAddressChar(QChar c) {
    const char16_t u = c.unicode();
    if (u <= 0x20 || u >= 0x7F)
        return false;
    switch (u) {
    case u'<':
    case u'>':
    case u'"':
    case u'\\':
    case u'^':
    case u'`':
    case u'{':
    case u'}':
    case u'|':
        return false;
    default:
        return true;
    }
}

// Sentence punctuation after an address is not part of it.
bool isPunctuation(QChar c) {
    return QStringView(u".,:;!?'*").contains(c);
}

bool isTrailing(QChar c) {
    return isPunctuation(c) || c == QLatin1Char(')') || c == QLatin1Char(']');
}

bool hasAlnum(const QString& s) {
    return std::any_of(s.begin(), s.end(), isAsciiAlnum);
}

// The first position at or after `from` whose character passes `test`, for
// positions that only grow from one question to the next: the scan never
// steps back, so all questions together cost one pass over the text.
template <typename Test> class Forward {
  public:
    Forward(const QString& text, Test test) : text_(text), test_(test) {}
    int from(int position) {
        const int n = static_cast<int>(text_.size());
        pos_ = std::max(pos_, position);
        while (pos_ < n && !test_(text_.at(pos_)))
            ++pos_;
        return pos_;
    }

  private:
    const QString& text_;
    Test test_;
    int pos_ = 0;
};

// One run of address characters and its tail of trailing punctuation and
// closing brackets. A closing bracket at the end belongs to an address only
// when the address opens one for it. Inside the tail only closers change the
// balance, each by one, so the last closer that an address starting at
// balance b keeps is found by arithmetic instead of by walking back again.
class Run {
  public:
    Run(const QString& text, int from) : text_(text), first_(from), counted_(from) {
        const int n = static_cast<int>(text.size());
        end_ = from;
        while (end_ < n && isAddressChar(text.at(end_)))
            ++end_;
        tail_ = end_;
        while (tail_ > from && isTrailing(text.at(tail_ - 1)))
            --tail_;
        paren_.balanceAtTail = _balanceUpTo(u'(', u')', tail_);
        square_.balanceAtTail = _balanceUpTo(u'[', u']', tail_);
        for (int p = tail_; p < end_; ++p) {
            if (text.at(p) == QLatin1Char(')'))
                paren_.closers.push_back(p);
            else if (text.at(p) == QLatin1Char(']'))
                square_.closers.push_back(p);
        }
    }

    [[nodiscard]] bool contains(int position) const { return position >= first_ && position < end_; }

    // Where an address starting at `start` (after this run's first scheme)
    // ends once its trailing punctuation and unmatched closers are left out.
    [[nodiscard]] int trimmedEnd(int start) {
        // The balances between the run's first scheme and `start`, counted
        // forwards only as the starts grow.
        for (; counted_ < start; ++counted_) {
            const QChar c = text_.at(counted_);
            parenBefore_ += c == QLatin1Char('(') ? 1 : c == QLatin1Char(')') ? -1 : 0;
            squareBefore_ += c == QLatin1Char('[') ? 1 : c == QLatin1Char(']') ? -1 : 0;
        }
        return std::max({tail_, paren_.keptEnd(parenBefore_), square_.keptEnd(squareBefore_)});
    }

  private:
    struct Closers {
        int balanceAtTail = 0;    // opened minus closed from the run's first scheme to the tail
        std::vector<int> closers; // positions in the tail, in order
        // The end just after the last closer kept by an address that starts
        // with `before` opened (relative to the run's first scheme); -1 if none.
        // The k-th closer of the tail is kept when the address has opened more
        // than it closed up to and including it.
        [[nodiscard]] int keptEnd(int before) const {
            const qsizetype k = qsizetype(balanceAtTail) - before - 1;
            if (k < 0 || closers.empty())
                return -1;
            return closers[static_cast<size_t>(std::min(k, qsizetype(closers.size()) - 1))] + 1;
        }
    };

    [[nodiscard]] int _balanceUpTo(char16_t open, char16_t close, int to) const {
        int balance = 0;
        for (int p = first_; p < to; ++p)
            balance += text_.at(p) == QChar(open) ? 1 : text_.at(p) == QChar(close) ? -1 : 0;
        return balance;
    }

    const QString& text_;
    int first_;
    int end_ = 0;
    int tail_ = 0;
    Closers paren_;
    Closers square_;
    int counted_;
    int parenBefore_ = 0;
    int squareBefore_ = 0;
};

} // namespace

QList<MiTextLink> miFindLinks(const QString& text) {
    QList<MiTextLink> links;
    const int n = static_cast<int>(text.size());
    Forward hostEnd(text,
                    [](QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#'); });
    Forward pathEnd(text, [](QChar c) { return c == QLatin1Char('?') || c == QLatin1Char('#'); });
    auto isAt = [](QChar c) { return c == QLatin1Char('@'); };
    Forward firstAt(text, isAt);
    Forward secondAt(text, isAt);
    Forward alnumAfterAt(text, isAsciiAlnum);
    std::optional<Run> run;

    int i = 0;
    while (i < n) {
        const QChar c = text.at(i).toLower();
        if ((c != QLatin1Char('h') && c != QLatin1Char('m')) || (i > 0 && continuesWord(text.at(i - 1)))) {
            ++i;
            continue;
        }
        const auto scheme = std::find_if(kSchemes.begin(), kSchemes.end(), [&](const Scheme& s) {
            return QStringView(text).mid(i).startsWith(s.prefix, Qt::CaseInsensitive);
        });
        if (scheme == kSchemes.end()) {
            ++i;
            continue;
        }
        if (!run || !run->contains(i))
            run.emplace(text, i);
        const int prefix = static_cast<int>(scheme->prefix.size());
        const int body = i + prefix;
        const int end = run->trimmedEnd(i);
        bool ok = end > body;
        if (ok && scheme->web) {
            // Only the host can make a web address fail; the path, query and
            // fragment are taken as they come.
            const int hostTo = std::min(hostEnd.from(body), end);
            const QUrl head(text.mid(i, hostTo - i), QUrl::TolerantMode);
            ok = head.isValid() && hasAlnum(head.host());
        } else if (ok) {
            // mailto:someone@somewhere, with an optional query (?subject=…)
            const int to = std::min(pathEnd.from(body), end);
            const int at = firstAt.from(body);
            ok = text.at(body) != QLatin1Char('/') && at > body && at < to && secondAt.from(at + 1) >= to &&
                 alnumAfterAt.from(at + 1) < to;
        }
        if (ok) {
            QUrl url(text.mid(i, end - i), QUrl::TolerantMode);
            if (url.isValid()) {
                links.append(MiTextLink{i, end - i, std::move(url)});
                i = end;
                continue;
            }
        }
        i = body;
    }
    return links;
}

const MiTextLink* miLinkAt(const QList<MiTextLink>& links, int position) {
    for (const auto& link : links)
        if (position >= link.start && position < link.start + link.length)
            return &link;
    return nullptr;
}
