#include "text_links.h"

#include <algorithm>
#include <array>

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

// Sentence punctuation after an address, and closing brackets that close
// something opened before it: "(see https://a.example/x)."
int trimmedLength(const QString& text, int start, int length) {
    while (length > 0) {
        const QChar last = text.at(start + length - 1);
        if (QStringView(u".,:;!?'*").contains(last)) {
            --length;
            continue;
        }
        const auto candidate = QStringView(text).mid(start, length);
        auto unbalanced = [&](char16_t open, char16_t close) {
            return last == QChar(close) && candidate.count(QChar(open)) < candidate.count(QChar(close));
        };
        if (unbalanced(u'(', u')') || unbalanced(u'[', u']')) {
            --length;
            continue;
        }
        break;
    }
    return length;
}

bool hasAlnum(const QString& s) {
    return std::any_of(s.begin(), s.end(), isAsciiAlnum);
}

bool acceptable(const QUrl& url, bool web) {
    if (!url.isValid())
        return false;
    if (web)
        return hasAlnum(url.host());
    // mailto:someone@somewhere, with an optional query (?subject=…)
    const QString address = url.path();
    const auto at = address.indexOf(QLatin1Char('@'));
    return at > 0 && at == address.lastIndexOf(QLatin1Char('@')) && hasAlnum(address.mid(at + 1));
}

} // namespace

QList<MiTextLink> miFindLinks(const QString& text) {
    QList<MiTextLink> links;
    const int n = static_cast<int>(text.size());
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
        int end = i + static_cast<int>(scheme->prefix.size());
        while (end < n && isAddressChar(text.at(end)))
            ++end;
        const int length = trimmedLength(text, i, end - i);
        const QUrl url(text.mid(i, length), QUrl::TolerantMode);
        if (length > scheme->prefix.size() && acceptable(url, scheme->web)) {
            links.append(MiTextLink{i, length, url});
            i += length;
        } else {
            i += static_cast<int>(scheme->prefix.size());
        }
    }
    return links;
}

const MiTextLink* miLinkAt(const QList<MiTextLink>& links, int position) {
    for (const auto& link : links)
        if (position >= link.start && position < link.start + link.length)
            return &link;
    return nullptr;
}
