#include "query_parser.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

MiApiError parseError(const QString& what, const QString& text, const QString& details) {
    return {400, u"PGRST100"_s, u"\"failed to parse %1 (%2)\" (line 1, column 1)"_s.arg(what, text), details, {}};
}

QString stripWhitespace(const QString& text) {
    QString out;
    bool quoted = false;
    for (QChar c : text) {
        if (c == u'"')
            quoted = !quoted;
        if (!quoted && c.isSpace())
            continue;
        out.append(c);
    }
    return out;
}

bool isNameChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'$';
}

class SelectParser {
  public:
    explicit SelectParser(QString text) : s_(std::move(text)) {}

    std::variant<QList<MiSelectItem>, MiApiError> run() {
        auto items = _parseList();
        if (error_)
            return *error_;
        if (i_ != s_.size())
            return _fail(u"unexpected \"%1\""_s.arg(s_.mid(i_, 1)));
        return items;
    }

  private:
    MiApiError _fail(const QString& details) {
        if (!error_)
            error_ = parseError(u"select parameter"_s, s_, details);
        return *error_;
    }

    QString _name() {
        if (i_ < s_.size() && s_[i_] == u'"') {
            const qsizetype end = s_.indexOf(u'"', i_ + 1);
            if (end < 0) {
                _fail(u"unterminated quote"_s);
                return {};
            }
            QString n = s_.mid(i_ + 1, end - i_ - 1);
            i_ = end + 1;
            return n;
        }
        const qsizetype start = i_;
        while (i_ < s_.size() && isNameChar(s_[i_]))
            ++i_;
        return s_.mid(start, i_ - start);
    }

    QList<MiSelectItem> _parseList() {
        QList<MiSelectItem> items;
        if (depth_ > 8) {
            _fail(u"embedding too deep"_s);
            return items;
        }
        while (!error_) {
            items.append(_parseItem());
            if (i_ < s_.size() && s_[i_] == u',') {
                ++i_;
                continue;
            }
            break;
        }
        return items;
    }

    MiSelectItem _parseItem() {
        MiSelectItem item;
        if (i_ < s_.size() && s_[i_] == u'*') {
            ++i_;
            item.kind = MiSelectItem::Kind::Star;
            return item;
        }
        if (s_.mid(i_, 3) == u"..."_s) {
            _fail(u"spread embeds are not supported"_s);
            return item;
        }
        QString first = _name();
        if (first.isEmpty()) {
            _fail(u"expected a column or relationship name at \"%1\""_s.arg(s_.mid(i_, 8)));
            return item;
        }
        // "alias:name", but not the cast "name::type".
        if (i_ < s_.size() && s_[i_] == u':' && s_.mid(i_, 2) != u"::"_s) {
            ++i_;
            item.alias = first;
            first = _name();
            if (first.isEmpty()) {
                _fail(u"expected a name after the alias"_s);
                return item;
            }
        }
        item.name = first;
        while (i_ < s_.size() && s_[i_] == u'!') {
            ++i_;
            const QString h = _name();
            if (h == u"inner"_s)
                item.inner = true;
            else if (h == u"left"_s || !h.isEmpty())
                item.hint = h == u"left"_s ? item.hint : h;
            else {
                _fail(u"expected a hint after \"!\""_s);
                return item;
            }
        }
        if (i_ < s_.size() && s_[i_] == u'(') {
            ++i_;
            ++depth_;
            item.kind = MiSelectItem::Kind::Embed;
            if (i_ < s_.size() && s_[i_] == u')')
                item.children = {};
            else
                item.children = _parseList();
            --depth_;
            if (error_)
                return item;
            if (i_ >= s_.size() || s_[i_] != u')') {
                _fail(u"expected \")\""_s);
                return item;
            }
            ++i_;
            return item;
        }
        if (s_.mid(i_, 2) == u"::"_s) {
            i_ += 2;
            if (_name().isEmpty())
                _fail(u"expected a type after \"::\""_s);
        }
        item.kind = MiSelectItem::Kind::Column;
        return item;
    }

    QString s_;
    qsizetype i_ = 0;
    int depth_ = 0;
    std::optional<MiApiError> error_;
};

const QStringList kOperators = {u"eq"_s,  u"neq"_s,  u"lt"_s,    u"lte"_s, u"gt"_s,
                                u"gte"_s, u"like"_s, u"ilike"_s, u"in"_s,  u"is"_s};

std::optional<QStringList> parseInList(const QString& text) {
    if (!text.startsWith(u'(') || !text.endsWith(u')') || text.size() < 2)
        return std::nullopt;
    QString inner = text.mid(1, text.size() - 2);
    // Whitespace goes only right after "(" and right before ")".
    while (!inner.isEmpty() && inner.front().isSpace())
        inner.remove(0, 1);
    while (!inner.isEmpty() && inner.back().isSpace())
        inner.chop(1);
    QStringList out;
    if (inner.isEmpty())
        return out;
    qsizetype i = 0;
    while (true) {
        QString element;
        if (i < inner.size() && inner[i] == u'"') {
            ++i;
            bool closed = false;
            while (i < inner.size()) {
                const QChar c = inner[i];
                if (c == u'\\' && i + 1 < inner.size()) {
                    element.append(inner[i + 1]);
                    i += 2;
                    continue;
                }
                if (c == u'"') {
                    closed = true;
                    ++i;
                    break;
                }
                element.append(c);
                ++i;
            }
            if (!closed)
                return std::nullopt;
            if (i < inner.size() && inner[i] != u',')
                return std::nullopt;
        } else {
            while (i < inner.size() && inner[i] != u',') {
                if (inner[i] == u')' || inner[i] == u'(' || inner[i] == u'"')
                    return std::nullopt;
                element.append(inner[i]);
                ++i;
            }
        }
        out.append(element);
        if (i >= inner.size())
            break;
        ++i; // the comma
        if (i >= inner.size())
            return std::nullopt; // trailing comma
    }
    return out;
}

// The grammar of PostgREST's logic trees: "(" member ("," member)* ")",
// where a member is [not.](and|or)(…) or column.[not.]op.value. A value
// runs to the next "," or ")" unless double-quoted (a backslash escapes
// inside quotes); an in.(…) list keeps its parentheses.
class LogicParser {
  public:
    explicit LogicParser(QString text) : s_(std::move(text)) {}

    std::variant<MiLogicTree, MiApiError> run(bool any, bool negate) {
        MiLogicTree tree;
        tree.any = any;
        tree.negate = negate;
        _members(tree, 0);
        if (!error_ && i_ != s_.size())
            _fail(u"unexpected \"%1\" after the list"_s.arg(s_.mid(i_, 1)));
        if (error_)
            return *error_;
        return tree;
    }

  private:
    static constexpr int kMaxDepth = 8;

    void _fail(const QString& details) {
        if (!error_)
            error_ = parseError(u"logic tree"_s, s_, details);
    }
    void _skipSpace() {
        while (i_ < s_.size() && s_[i_].isSpace())
            ++i_;
    }
    bool _take(QChar c) {
        _skipSpace();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }

    void _members(MiLogicTree& tree, int depth) {
        if (depth > kMaxDepth) {
            _fail(u"logic trees nested too deep"_s);
            return;
        }
        if (!_take(u'(')) {
            _fail(u"expected \"(\""_s);
            return;
        }
        do {
            _skipSpace();
            _member(tree, depth);
        } while (!error_ && _take(u','));
        if (!error_ && !_take(u')'))
            _fail(u"expected \",\" or \")\""_s);
    }

    void _member(MiLogicTree& tree, int depth) {
        const QString rest = s_.mid(i_, 8);
        for (const bool negate : {true, false}) {
            for (const bool any : {true, false}) {
                const QString head = (negate ? u"not."_s : QString()) + (any ? u"or("_s : u"and("_s);
                if (rest.startsWith(head)) {
                    i_ += head.size() - 1; // up to the "("
                    MiLogicTree sub;
                    sub.any = any;
                    sub.negate = negate;
                    _members(sub, depth + 1);
                    tree.trees.append(std::move(sub));
                    return;
                }
            }
        }
        _filter(tree);
    }

    void _filter(MiLogicTree& tree) {
        const qsizetype dot = s_.indexOf(u'.', i_);
        const QString column = dot < 0 ? QString() : s_.mid(i_, dot - i_);
        if (column.isEmpty() || !std::all_of(column.begin(), column.end(), isNameChar)) {
            _fail(u"expected a column name at \"%1\""_s.arg(s_.mid(i_, 8)));
            return;
        }
        i_ = dot + 1;
        // The operator part, then the value up to the member's end.
        const qsizetype start = i_;
        const QString head = s_.mid(i_, 8);
        const bool list = head.startsWith(u"in.("_s) || head.startsWith(u"not.in.("_s);
        int depth = 0;
        bool quoted = false;
        QString value;
        bool wasQuoted = false;
        while (i_ < s_.size()) {
            const QChar c = s_[i_];
            if (quoted) {
                if (c == u'\\' && i_ + 1 < s_.size()) {
                    value.append(s_[i_ + 1]);
                    i_ += 2;
                    continue;
                }
                if (c == u'"')
                    quoted = false;
                else
                    value.append(c);
                ++i_;
                continue;
            }
            if (depth == 0 && (c == u',' || c == u')'))
                break;
            if (c == u'"') {
                quoted = true;
                wasQuoted = true;
            } else if (list && c == u'(') {
                ++depth;
            } else if (list && c == u')') {
                --depth;
            }
            if (c != u'"')
                value.append(c);
            ++i_;
        }
        if (quoted || depth != 0) {
            _fail(u"unterminated quote or list"_s);
            return;
        }
        // An in.(…) list is parsed with its quotes, as a filter's value is.
        const QString text = s_.mid(start, i_ - start);
        auto parsed = miParseFilter(column, text);
        if (auto* e = std::get_if<MiApiError>(&parsed)) {
            if (!error_)
                error_ = *e;
            return;
        }
        MiFilter f = std::get<MiFilter>(parsed);
        if (wasQuoted && f.op != u"in"_s && f.op != u"is"_s) {
            // What remains after "op." with the quotes taken off.
            const qsizetype opEnd = value.indexOf(u'.', f.negate ? 4 : 0);
            f.value = value.mid(opEnd + 1);
        }
        tree.filters.append(f);
    }

    QString s_;
    qsizetype i_ = 0;
    std::optional<MiApiError> error_;
};

bool isReservedKey(const QString& key) {
    if (key == u"select"_s || key == u"columns"_s || key == u"on_conflict"_s)
        return true;
    const QString last = key.section(u'.', -1);
    return last == u"order"_s || last == u"limit"_s || last == u"offset"_s || last == u"and"_s || last == u"or"_s;
}

} // namespace

QString miDecodeQueryComponent(const QByteArray& raw) {
    QByteArray b = raw;
    b.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(b));
}

QList<QPair<QString, QString>> miSplitQuery(const QByteArray& rawQuery) {
    QList<QPair<QString, QString>> out;
    for (const QByteArray& part : rawQuery.split('&')) {
        if (part.isEmpty())
            continue;
        const qsizetype eq = part.indexOf('=');
        if (eq < 0)
            out.append({miDecodeQueryComponent(part), QString()});
        else
            out.append({miDecodeQueryComponent(part.left(eq)), miDecodeQueryComponent(part.mid(eq + 1))});
    }
    return out;
}

std::variant<QList<MiSelectItem>, MiApiError> miParseSelect(const QString& text) {
    const QString s = stripWhitespace(text);
    if (s.isEmpty())
        return QList<MiSelectItem>{MiSelectItem{MiSelectItem::Kind::Star, {}, {}, {}, false, {}}};
    return SelectParser(s).run();
}

std::variant<MiFilter, MiApiError> miParseFilter(const QString& key, const QString& value) {
    MiFilter f;
    QStringList keyParts = key.split(u'.');
    if (key.startsWith(u'"') && key.endsWith(u'"') && key.size() >= 2)
        keyParts = {key.mid(1, key.size() - 2)};
    for (const QString& p : keyParts)
        if (p.isEmpty())
            return parseError(u"filter"_s, key, u"empty column name"_s);
    f.column = keyParts.takeLast();
    f.path = keyParts;

    QString rest = value;
    if (rest.startsWith(u"not."_s)) {
        f.negate = true;
        rest = rest.mid(4);
    }
    const qsizetype dot = rest.indexOf(u'.');
    if (dot <= 0)
        return parseError(u"filter"_s, value, u"unexpected end of input expecting operator (eq, gt, ...)"_s);
    f.op = rest.left(dot);
    if (!kOperators.contains(f.op))
        return parseError(u"filter"_s, value,
                          u"unexpected \"%1\" expecting \"not\" or operator (eq, gt, ...)"_s.arg(f.op.left(1)));
    f.value = rest.mid(dot + 1);
    if (f.op == u"is"_s) {
        const QString k = f.value.toLower();
        if (k != u"null"_s && k != u"not_null"_s && k != u"true"_s && k != u"false"_s && k != u"unknown"_s)
            return parseError(
                u"filter"_s, value,
                u"unexpected \"%1\" expecting null or trilean value (unknown, true, false)"_s.arg(f.value.left(1)));
        f.value = k;
    } else if (f.op == u"in"_s) {
        const auto list = parseInList(f.value);
        if (!list)
            return parseError(u"filter"_s, value, u"unexpected input in the list of in.(...)"_s);
        f.list = *list;
    }
    return f;
}

std::variant<QList<MiOrder>, MiApiError> miParseOrder(const QString& text) {
    QList<MiOrder> out;
    for (const QString& term : text.split(u',')) {
        const QStringList parts = term.split(u'.');
        if (parts.isEmpty() || parts.size() > 3 || parts[0].isEmpty())
            return parseError(u"order"_s, text, u"unexpected term \"%1\""_s.arg(term));
        MiOrder o;
        o.column = parts[0];
        for (int i = 1; i < parts.size(); ++i) {
            const QString& m = parts[i];
            if (i == 1 && (m == u"asc"_s || m == u"desc"_s))
                o.descending = m == u"desc"_s;
            else if (m == u"nullsfirst"_s && !o.nullsFirst)
                o.nullsFirst = true;
            else if (m == u"nullslast"_s && !o.nullsFirst)
                o.nullsFirst = false;
            else
                return parseError(u"order"_s, text, u"unexpected \"%1\""_s.arg(m));
        }
        out.append(o);
    }
    return out;
}

std::variant<MiQuery, MiApiError> miParseQuery(const QByteArray& rawQuery) {
    MiQuery q;
    q.select = {MiSelectItem{MiSelectItem::Kind::Star, {}, {}, {}, false, {}}};
    for (const auto& [key, value] : miSplitQuery(rawQuery)) {
        if (key == u"select"_s) {
            auto s = miParseSelect(value);
            if (auto* e = std::get_if<MiApiError>(&s))
                return *e;
            q.select = std::get<QList<MiSelectItem>>(s);
            q.selectGiven = true;
            continue;
        }
        if (key == u"columns"_s || key == u"on_conflict"_s) {
            QStringList cols;
            for (QString c : value.split(u',')) {
                c = c.trimmed();
                if (c.size() >= 2 && c.startsWith(u'"') && c.endsWith(u'"'))
                    c = c.mid(1, c.size() - 2);
                if (c.isEmpty())
                    return parseError(key, value, u"empty column name"_s);
                cols.append(c);
            }
            (key == u"columns"_s ? q.columns : q.onConflict) = cols;
            continue;
        }
        if (isReservedKey(key)) {
            const QString last = key.section(u'.', -1);
            const QString path = key.contains(u'.') ? key.section(u'.', 0, -2) : QString();
            if (last == u"order"_s) {
                auto o = miParseOrder(value);
                if (auto* e = std::get_if<MiApiError>(&o))
                    return *e;
                q.orders.insert(path, std::get<QList<MiOrder>>(o));
            } else if (last == u"limit"_s || last == u"offset"_s) {
                bool ok = false;
                const qint64 n = value.toLongLong(&ok);
                if (!ok || n < 0)
                    return parseError(last, value, u"expected a non-negative integer"_s);
                (last == u"limit"_s ? q.limits : q.offsets).insert(path, n);
            } else {
                // [path.][not.](or|and): every "not" in the path negates.
                QStringList parts = path.isEmpty() ? QStringList{} : path.split(u'.');
                const bool negate = parts.removeAll(u"not"_s) > 0;
                auto tree = miParseLogicTree(last == u"or"_s, negate, value);
                if (auto* e = std::get_if<MiApiError>(&tree))
                    return *e;
                q.logic.append({parts.join(u'.'), std::get<MiLogicTree>(tree)});
            }
            continue;
        }
        auto f = miParseFilter(key, value);
        if (auto* e = std::get_if<MiApiError>(&f))
            return *e;
        q.filters.append(std::get<MiFilter>(f));
    }
    return q;
}

std::variant<MiLogicTree, MiApiError> miParseLogicTree(bool any, bool negate, const QString& value) {
    return LogicParser(value).run(any, negate);
}

bool miLikeMatch(const QString& text, const QString& pattern, bool caseInsensitive) {
    // Tokens: -1 any run, -2 any single character, otherwise a literal.
    QList<int> tokens;
    QString literals;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == u'\\' && i + 1 < pattern.size()) {
            tokens.append(static_cast<int>(literals.size()));
            literals.append(pattern[++i]);
        } else if (c == u'*' || c == u'%') {
            if (tokens.isEmpty() || tokens.last() != -1)
                tokens.append(-1);
        } else if (c == u'_') {
            tokens.append(-2);
        } else {
            tokens.append(static_cast<int>(literals.size()));
            literals.append(c);
        }
    }
    const QString t = caseInsensitive ? text.toCaseFolded() : text;
    const QString lit = caseInsensitive ? literals.toCaseFolded() : literals;
    // Iterative wildcard matching with one backtrack point.
    qsizetype ti = 0, pi = 0, starP = -1, starT = 0;
    while (ti < t.size()) {
        const bool oneMatches =
            pi < tokens.size() &&
            (tokens[pi] == -2 || (tokens[pi] >= 0 && lit.size() > tokens[pi] && lit[tokens[pi]] == t[ti]));
        if (oneMatches) {
            ++ti;
            ++pi;
        } else if (pi < tokens.size() && tokens[pi] == -1) {
            starP = pi++;
            starT = ti;
        } else if (starP >= 0) {
            pi = starP + 1;
            ti = ++starT;
        } else {
            return false;
        }
    }
    while (pi < tokens.size() && tokens[pi] == -1)
        ++pi;
    return pi == tokens.size();
}
