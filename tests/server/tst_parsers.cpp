// What the server parses from outside, without a server: the PostgREST query
// grammar, like patterns, timestamps and Phoenix frames.
#include "phoenix_frame.h"
#include "query_parser.h"
#include "timestamp.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;

// Calls the parsing functions directly, with no server, so each slot depends only on its own
// inputs.
class TestParsers : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void filterValues_data() {
        // key is the query key, a column or a dotted path; value is the raw right-hand side. op,
        // negate, list and rest are the expectations.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("op");
        QTest::addColumn<bool>("negate");
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("rest");
        // Simple operators take the whole rest verbatim: dots, commas, colons.
        QTest::newRow("eq keeps dots") << "body"
                                       << "eq.a.b,c:d"
                                       << "eq" << false << QStringList() << "a.b,c:d";
        // The "not." prefix becomes negate before the operator is read, leaving "eq.ai" to parse
        // as usual.
        QTest::newRow("not prefix") << "type"
                                    << "not.eq.ai"
                                    << "eq" << true << QStringList() << "ai";
        // The fraction's dot and the offset's colons stay in the value, because eq-like operators
        // take the whole rest.
        QTest::newRow("timestamp with offset") << "created_at"
                                               << "lt.2026-12-14T05:12:27.123456+00:00"
                                               << "lt" << false << QStringList() << "2026-12-14T05:12:27.123456+00:00";
        // The raw value is in.("Quote:\"","Backslash:\\","a,b",plain). Backslashes escape a quote
        // or a backslash inside quotes, quotes keep a comma inside a member, and unquoted members
        // may sit beside quoted ones.
        QTest::newRow("in quoted with escapes")
            << "name"
            << "in.(\"Quote:\\\"\",\"Backslash:\\\\\",\"a,b\",plain)"
            << "in" << false << QStringList{u"Quote:\""_s, u"Backslash:\\"_s, u"a,b"_s, u"plain"_s} << QString();
        // The space after '(' and the one before ')' are dropped, but the space after the comma
        // stays, giving "1" and " 2".
        QTest::newRow("in keeps inner spaces") << "id"
                                               << "in.( 1, 2 )"
                                               << "in" << false << QStringList{u"1"_s, u" 2"_s} << QString();
        // An empty list is valid and yields no members rather than one empty member.
        QTest::newRow("empty in") << "id"
                                  << "in.()"
                                  << "in" << false << QStringList() << QString();
        // The value of "is" is normalised to lower case, so NULL comes out as "null".
        QTest::newRow("is is case-insensitive") << "deleted_at"
                                                << "is.NULL"
                                                << "is" << false << QStringList() << "null";
        // The part of a dotted key before the column fills path. filterValues() checks that path
        // is set exactly when the key has a dot.
        QTest::newRow("embedded column") << "message_media.expired_at"
                                         << "is.null"
                                         << "is" << false << QStringList() << "null";
    }
    // For "in" the result is in list and rest is not compared, since those rows leave it as an
    // empty string.
    void filterValues() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        auto parsed = miParseFilter(key, value);
        QVERIFY(std::holds_alternative<MiFilter>(parsed));
        const MiFilter f = std::get<MiFilter>(parsed);
        QTEST(f.op, "op");
        QTEST(f.negate, "negate");
        QTEST(f.list, "list");
        if (f.op != u"in"_s)
            QTEST(f.value, "rest");
        QCOMPARE(f.path.isEmpty(), !key.contains(u'.'));
    }

    // Each value must fail with code PGRST100 and HTTP status 400, checked under the fixed key
    // "id".
    void badFiltersAreParseErrors_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("unknown operator") << "zz.1";
        QTest::newRow("no operator") << "abc";
        // "is" accepts only its own keywords, as the "null" rows show; "maybe" is refused.
        QTest::newRow("is with a value") << "is.maybe";
        QTest::newRow("in without parentheses") << "in.1,2";
        QTest::newRow("in unterminated quote") << "in.(\"a,b)";
        QTest::newRow("in trailing comma") << "in.(a,)";
        QTest::newRow("in text after quote") << "in.(\"a\"b)";
    }
    void badFiltersAreParseErrors() {
        QFETCH(QString, value);
        auto parsed = miParseFilter(u"id"_s, value);
        QVERIFY(std::holds_alternative<MiApiError>(parsed));
        QCOMPARE(std::get<MiApiError>(parsed).code, u"PGRST100"_s);
        QCOMPARE(std::get<MiApiError>(parsed).status, 400);
    }

    void selectWithEmbeds() {
        // Spaces around names are trimmed (" body " becomes "body").
        // "alias:relation!hint(columns)" becomes an Embed, "!inner" sets inner, "(*)" gives a Star
        // child, and "n::text" keeps the name "n".
        auto parsed = miParseSelect(u"id, body ,sender:profiles!sender_id(nickname),message_media!inner(*),n::text"_s);
        QVERIFY(std::holds_alternative<QList<MiSelectItem>>(parsed));
        const auto items = std::get<QList<MiSelectItem>>(parsed);
        QCOMPARE(items.size(), 5);
        QCOMPARE(items[1].name, u"body"_s);
        QCOMPARE(items[2].kind, MiSelectItem::Kind::Embed);
        QCOMPARE(items[2].alias, u"sender"_s);
        QCOMPARE(items[2].hint, u"sender_id"_s);
        QCOMPARE(items[2].children.first().name, u"nickname"_s);
        QVERIFY(items[3].inner);
        QCOMPARE(items[3].children.first().kind, MiSelectItem::Kind::Star);
        QCOMPARE(items[4].name, u"n"_s);

        // Refused: a trailing comma, unbalanced parentheses on either side, a leading "...", and
        // an alias with nothing after the colon.
        for (const QString& bad : {u"id,"_s, u"a(b"_s, u"a)"_s, u"...rel(*)"_s, u"x:"_s})
            QVERIFY2(std::holds_alternative<MiApiError>(miParseSelect(bad)), qPrintable(bad));
    }

    void orderTerms() {
        // Direction and null placement are both optional. "id" leaves nullsFirst unset, which
        // differs from the explicit false that "nullslast" gives.
        auto parsed = miParseOrder(u"created_at.desc.nullslast,id,sort.asc.nullsfirst"_s);
        QVERIFY(std::holds_alternative<QList<MiOrder>>(parsed));
        const auto o = std::get<QList<MiOrder>>(parsed);
        QCOMPARE(o.size(), 3);
        QVERIFY(o[0].descending && o[0].nullsFirst == false);
        QVERIFY(!o[1].descending && !o[1].nullsFirst.has_value());
        QVERIFY(o[2].nullsFirst == true);
        // A term whose modifier is neither a direction nor a null placement fails as a whole.
        QVERIFY(std::holds_alternative<MiApiError>(miParseOrder(u"a.sideways"_s)));
    }

    void queryStringDecodesPlusAsSpace() {
        // '+' decodes to a space, while %2B decodes to a literal '+', giving "a b+c". Unprefixed
        // limit and offset are stored under the empty key, and "message_media.order" under
        // "message_media".
        auto parsed = miParseQuery("body=eq.a+b%2Bc&limit=40&offset=10&message_media.order=id.desc");
        QVERIFY(std::holds_alternative<MiQuery>(parsed));
        const MiQuery q = std::get<MiQuery>(parsed);
        QCOMPARE(q.filters.first().value, u"a b+c"_s);
        QCOMPARE(q.limits.value(QString()), 40);
        QCOMPARE(q.offsets.value(QString()), 10);
        QVERIFY(q.orders.contains(u"message_media"_s));
        // A negative limit is an error, not a value that gets clamped.
        QVERIFY(std::holds_alternative<MiApiError>(miParseQuery("limit=-1")));
    }

    // or=/and= as PostgREST reads them: nested trees, "not." on a tree or a
    // member, quoted values, in.(…) lists with their own commas.
    void logicTrees() {
        // Decoded, %22 is a double quote and %5C a backslash, so the members read d.in.("x,y",z)
        // and e.eq."q,\"r". The first entry is a negated or at top level; "f.and" is an and-tree
        // scoped to the embedded path f.
        auto parsed = miParseQuery(
            "not.or=(a.eq.1,and(b.not.gt.2,c.is.null),not.or(d.in.(%22x,y%22,z),e.eq.%22q,%5C%22r%22))&f.and=(g.lt.3)");
        QVERIFY(std::holds_alternative<MiQuery>(parsed));
        const MiQuery q = std::get<MiQuery>(parsed);
        // Each entry pairs a path with its tree, in query order; an empty path means the top
        // level.
        QCOMPARE(q.logic.size(), 2);
        const MiLogicTree& top = q.logic[0].second;
        QCOMPARE(q.logic[0].first, QString());
        QVERIFY(top.any && top.negate);
        QCOMPARE(top.filters.size(), 1);
        QCOMPARE(top.filters[0].column, u"a"_s);
        QCOMPARE(top.trees.size(), 2);
        QVERIFY(!top.trees[0].any && !top.trees[0].negate);
        // In b.not.gt.2 the negation belongs to the filter; the and() around it stays un-negated.
        QVERIFY(top.trees[0].filters[0].negate);
        QCOMPARE(top.trees[0].filters[0].op, u"gt"_s);
        QCOMPARE(top.trees[0].filters[1].value, u"null"_s);
        QVERIFY(top.trees[1].any && top.trees[1].negate);
        // The quoted "x,y" keeps its comma as one list member beside z.
        QCOMPARE(top.trees[1].filters[0].list, (QStringList{u"x,y"_s, u"z"_s}));
        // The escaped quote survives and the comma inside the quotes stays part of the value.
        QCOMPARE(top.trees[1].filters[1].value, u"q,\"r"_s);
        QCOMPARE(q.logic[1].first, u"f"_s);
        QVERIFY(!q.logic[1].second.any);

        // Refused in order: no parentheses, an empty group, an unclosed group, a trailing comma,
        // an unknown operator, a member without an operator, text after the group, an unclosed
        // nested group, and an unterminated quote.
        for (const char* bad : {"or=a.eq.1", "or=()", "or=(a.eq.1", "or=(a.eq.1,)", "or=(a.zz.1)", "or=(a)",
                                "or=(a.eq.1)x", "and=(or(a.eq.1)", "or=(b.eq.%22open)"})
            QVERIFY2(std::holds_alternative<MiApiError>(miParseQuery(bad)), bad);
        // One or( plus 20 nested and( make 21 levels. The test expects this to be refused with an
        // error rather than parsed.
        QString deep = u"or=(a.eq.1"_s;
        for (int i = 0; i < 20; ++i)
            deep += u",and(a.eq.1"_s;
        // 21 closing parentheses match the 21 opens, so the string is balanced and only its depth
        // can make it fail.
        deep += QString(21, u')');
        QVERIFY(std::holds_alternative<MiApiError>(miParseQuery(deep.toUtf8())));
    }

    // Garbled input must end in a parse or an error, never a crash or a hang.
    void garbageNeverCrashes() {
        // Grammar punctuation, letters of operator and keyword names, digits and one non-ASCII
        // character, so random strings often look almost valid.
        const QString alphabet = u"abc_.,:*()!\"\\%+=&-0123456789 inotselectorderlimitq가"_s;
        // A fixed seed makes every run produce the same 3000 inputs, so a failure can be
        // reproduced.
        QRandomGenerator rng(20261214);
        for (int round = 0; round < 3000; ++round) {
            QString text;
            // Lengths run from 0 to 39, so the empty string is among the inputs.
            const int length = int(rng.bounded(40));
            for (int i = 0; i < length; ++i)
                text.append(alphabet[int(rng.bounded(alphabet.size()))]);
            (void)miParseQuery(text.toUtf8());
            (void)miParseSelect(text);
            (void)miParseOrder(text);
            (void)miParseFilter(u"c"_s, text);
            (void)miLikeMatch(text, text.left(length / 2) + u'*', true);
            (void)MiTimestamp::parse(text);
            (void)miParsePhoenixFrame(text.toUtf8());
        }
    }

    void phoenixFrames() {
        // The object form, whose join_ref and ref are both "3".
        const auto v1 = miParsePhoenixFrame(
            "{\"topic\":\"realtime:a\",\"event\":\"phx_join\",\"payload\":{\"x\":1},\"ref\":\"3\",\"join_ref\":\"3\"}");
        QVERIFY(v1);
        QCOMPARE(v1->topic, u"realtime:a"_s);
        QCOMPARE(v1->joinRef.toString(), u"3"_s);
        QCOMPARE(v1->payload.value(u"x"_s).toInt(), 1);
        // The array form is [join_ref, ref, topic, event, payload]. A null join ref parses to a
        // null value, not the string "null".
        const auto v2 = miParsePhoenixFrame("[null,\"12\",\"phoenix\",\"heartbeat\",{}]");
        QVERIFY(v2);
        QVERIFY(v2->joinRef.isNull());
        QCOMPARE(v2->ref.toString(), u"12"_s);
        // The encoders differ: arrays keep the join ref, objects carry none.
        QCOMPARE(miEncodePhoenixFrame(*v1, true), QByteArray("[\"3\",\"3\",\"realtime:a\",\"phx_join\",{\"x\":1}]"));
        QVERIFY(!miEncodePhoenixFrame(*v1, false).contains("join_ref"));
        // Refused: a too-short array, a non-string topic, an array of nulls, and text that is not
        // JSON.
        for (const QByteArray& bad : {QByteArray("[1,2]"), QByteArray("{\"topic\":5,\"event\":\"x\"}"),
                                      QByteArray("[null,null,null,null,null]"), QByteArray("nonsense")})
            QVERIFY2(!miParsePhoenixFrame(bad), bad.constData());
    }

    void likePatterns_data() {
        // ci selects case folding, as for ilike; match is the expected result.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("ci");
        QTest::addColumn<bool>("match");
        QTest::newRow("star is any run") << "오늘 점심 뭐야"
                                         << "*점심*" << false << true;
        QTest::newRow("percent is any run") << "abc"
                                            << "a%" << false << true;
        // The C++ literal is the pattern *50\%*. The backslash makes '%' literal, so the text must
        // contain "50%".
        QTest::newRow("escaped percent is literal") << "50% off"
                                                    << "*50\\%*" << false << true;
        QTest::newRow("escaped percent needs a percent") << "500 off"
                                                         << "*50\\%*" << false << false;
        QTest::newRow("escaped underscore") << "a_b"
                                            << "a\\_b" << false << true;
        // '_' matches exactly one character, here 'x'.
        QTest::newRow("underscore is one char") << "axb"
                                                << "a_b" << false << true;
        QTest::newRow("escaped underscore is not any") << "axb"
                                                       << "a\\_b" << false << false;
        QTest::newRow("ilike folds case") << "Hello"
                                          << "*hello*" << true << true;
        QTest::newRow("like keeps case") << "Hello"
                                         << "*hello*" << false << false;
        // The pattern must cover the whole text. Without a leading wildcard, "abc" does not match
        // "xabc".
        QTest::newRow("anchored") << "xabc"
                                  << "abc" << false << false;
        // The first '*' cannot just take everything up to the last 'a'. The matcher has to try
        // other splits of "aaa" before the final 'b' matches.
        QTest::newRow("backtracking") << "aaab"
                                      << "*a*b" << false << true;
    }
    void likePatterns() {
        QFETCH(QString, text);
        QFETCH(QString, pattern);
        QFETCH(bool, ci);
        // The match is called with the row's case flag and compared against the expected column.
        QTEST(miLikeMatch(text, pattern, ci), "match");
    }

    void timestampsKeepMicroseconds_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("formatted");
        // The output is in UTC with "+00:00". The fraction keeps the digits given, so ".1" stays
        // ".1" and no fraction stays none.
        QTest::newRow("Z with micros") << "2026-12-14T05:12:27.123456Z"
                                       << "2026-12-14T05:12:27.123456+00:00";
        // 14:12:27 at +09:00 is 05:12:27 in UTC.
        QTest::newRow("offset") << "2026-12-14T14:12:27.1+09:00"
                                << "2026-12-14T05:12:27.1+00:00";
        // A space in place of 'T' and a short "+00" offset are both accepted.
        QTest::newRow("space and no fraction") << "2026-12-14 05:12:27+00"
                                               << "2026-12-14T05:12:27+00:00";
        // Digits past the sixth are cut, not rounded. ".123456789" gives ".123456", where rounding
        // would give ".123457".
        QTest::newRow("nanoseconds truncated") << "2026-12-14T05:12:27.123456789Z"
                                               << "2026-12-14T05:12:27.123456+00:00";
        // Half a second before the 1970 epoch, so the microsecond count is negative and must still
        // format back to ".5".
        QTest::newRow("before 1970") << "1969-12-31T23:59:59.5Z"
                                     << "1969-12-31T23:59:59.5+00:00";
    }
    void timestampsKeepMicroseconds() {
        QFETCH(QString, text);
        // parse() yields an optional count, and format() must reproduce the expected text from it.
        const auto micros = MiTimestamp::parse(text);
        QVERIFY(micros);
        QTEST(MiTimestamp::format(*micros), "formatted");
        // Month 13 and free text both fail to parse. These are checked again in every row.
        QVERIFY(!MiTimestamp::parse(u"2026-13-01T00:00:00Z"_s));
        QVERIFY(!MiTimestamp::parse(u"yesterday"_s));
    }
};

QTEST_GUILESS_MAIN(TestParsers)
#include "tst_parsers.moc"
