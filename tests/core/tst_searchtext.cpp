/*
 * Tests the SearchText functions that turn free text into searchable pieces. normalizeText turns
 * separators into single blanks and takes out punctuation, splitTokens cuts at white space,
 * transliterate maps each UTF-16 unit to one or two plainer units, and ngrams cuts a token into
 * fixed-size grams. indexTerms, queryTokens and queryNGrams chain these steps for the text of
 * media and for what a user types, and queryFindsIndexedWords checks that the two chains meet.
 * Most slots are table-driven: a _data function adds rows that the slot of the same name fetches.
 * The last two slots check that results on very long input are the results of their repeated
 * parts.
 */
#include "searchtext.h"
#include "testsupport.h"

#include <initializer_list>

using namespace SearchText;
using namespace Qt::StringLiterals;

// The cutting of texts that the search index and the search filter share.
class TestSearchText : public QObject
{
    Q_OBJECT

private slots:
    void normalizeText_data();
    void normalizeText();
    void removedPunctuation_data();
    void removedPunctuation();
    void splitTokens_data();
    void splitTokens();
    void longestTokenFirst_data();
    void longestTokenFirst();
    void transliterate_data();
    void transliterate();
    void ngrams_data();
    void ngrams();
    void ngramsAppend();
    void indexTerms_data();
    void indexTerms();
    void queryTokens_data();
    void queryTokens();
    void queryNGrams_data();
    void queryNGrams();
    void queryFindsIndexedWords_data();
    void queryFindsIndexedWords();
    void veryLongText();
    void veryLongToken();
};

// A string of exactly these UTF-16 code units, lone surrogates included.
static QString units(std::initializer_list<char16_t> codeUnits)
{
    QString text;
    // One QChar per unit, appended as given, so unpaired surrogate halves survive unchanged.
    for (const char16_t unit : codeUnits)
        text.append(QChar(unit));
    return text;
}

// U+1F600 is the pair 0xD83D 0xDE00, so highSurrogate followed by lowSurrogate is grinning; rows
// below cut it into those halves.
static const QString grinning = QStringLiteral("\U0001F600"); // two code units
static const QString highSurrogate = units({ 0xD83D });
static const QString lowSurrogate = units({ 0xDE00 });

void TestSearchText::normalizeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normalized");

    QTest::newRow("null") << QString() << u""_s;
    QTest::newRow("empty") << u""_s << u""_s;
    QTest::newRow("blanks only") << u" \t \n "_s << u""_s;
    QTest::newRow("plain words") << u"Back in Black"_s << u"Back in Black"_s;
    // Traced: '/', '-' and '_' become blanks, '!', '(' and ')' are taken out, the run " - "
    // collapses to one blank and the ends are trimmed.
    QTest::newRow("band with everything")
            << u"  AC/DC - Back_in Black! (Live) "_s << u"AC DC Back in Black Live"_s;
    QTest::newRow("separators only") << u"+-/"_s << u""_s;
    QTest::newRow("removed punctuation only") << u"..!?"_s << u""_s;
    // The apostrophe is taken out rather than turned into a blank, so the word parts join.
    QTest::newRow("apostrophes join") << u"Rock'n'Roll"_s << u"RocknRoll"_s;
    QTest::newRow("hyphen parts") << u"Jay-Z"_s << u"Jay Z"_s;
    QTest::newRow("plus") << u"a+b"_s << u"a b"_s;
    QTest::newRow("ampersand") << u"Simon&Garfunkel"_s << u"Simon Garfunkel"_s;
    QTest::newRow("slash") << u"a/b"_s << u"a b"_s;
    QTest::newRow("backslash") << u"a\\b"_s << u"a b"_s;
    QTest::newRow("equals") << u"a=b"_s << u"a b"_s;
    QTest::newRow("hyphen") << u"a-b"_s << u"a b"_s;
    QTest::newRow("underscore") << u"a_b"_s << u"a b"_s;
    QTest::newRow("separator runs become one blank") << u"a -+- b"_s << u"a b"_s;
    QTest::newRow("separators at both ends") << u"--a--"_s << u"a"_s;
    QTest::newRow("removed between blanks") << u"a . b"_s << u"a b"_s;
    // Taking out the dot leaves two hyphens side by side, and the run still gives a single blank.
    QTest::newRow("removed between separators") << u"a-.-b"_s << u"a b"_s;
    QTest::newRow("percent") << u"100% Pure"_s << u"100 Pure"_s;
    // The colon is removed, not a separator: "2:30" joins to "230" while "01:" only loses its
    // colon and keeps its blank.
    QTest::newRow("digits stay") << u"Track 01: 2:30"_s << u"Track 01 230"_s;
    QTest::newRow("other ASCII punctuation stays") << u"a@b$c;d~e|f"_s << u"a@b$c;d~e|f"_s;
    QTest::newRow("typographic quotes stay")
            << u"\u201CHi\u201D \u2018x\u2019"_s << u"\u201CHi\u201D \u2018x\u2019"_s;
    QTest::newRow("dashes other than hyphen-minus stay")
            << u"a\u2013b \u2014 c"_s << u"a\u2013b \u2014 c"_s;
    QTest::newRow("accented letters stay") << u"Motörhead Café"_s << u"Motörhead Café"_s;
    QTest::newRow("tab, line feed, vertical tab, form feed, carriage return")
            << u"a\tb\nc\vd\fe\rf"_s << u"a b c d e f"_s;
    QTest::newRow("no-break space") << u"a\u00A0\u00A0b\u00A0"_s << u"a b"_s;
    QTest::newRow("em space") << u"a\u2003b"_s << u"a b"_s;
    QTest::newRow("ideographic space") << u"\u3000a\u3000b"_s << u"a b"_s;
    QTest::newRow("line separator") << u"a\u2028b"_s << u"a b"_s;
    QTest::newRow("paragraph separator") << u"a\u2029b"_s << u"a b"_s;
    // Unlike the spaces in the rows above, U+0085 and U+200B are kept inside the word.
    QTest::newRow("next line is no white space") << u"a\u0085b"_s << u"a\u0085b"_s;
    QTest::newRow("zero width space is no white space") << u"a\u200Bb"_s << u"a\u200Bb"_s;
    QTest::newRow("outside the BMP stays")
            << (grinning + u" - "_s + grinning) << (grinning + u" "_s + grinning);
    // The '!' goes while both lone halves stay where they were.
    QTest::newRow("lone surrogates stay") << (u"a"_s + highSurrogate + u"!b"_s + lowSurrogate)
                                          << (u"a"_s + highSurrogate + u"b"_s + lowSurrogate);
    QTest::newRow("one character") << u"x"_s << u"x"_s;
}

void TestSearchText::normalizeText()
{
    QFETCH(QString, text);
    QFETCH(QString, normalized);
    const QString result = SearchText::normalizeText(text);
    QCOMPARE(result, normalized);
    // Normalising twice changes nothing more.
    QCOMPARE(SearchText::normalizeText(result), normalized);
}

void TestSearchText::removedPunctuation_data()
{
    QTest::addColumn<QChar>("punctuation");

    // The 22 characters that normalisation takes out.
    const QString removed = QStringLiteral(",.:!?#%\u00B4`'\"^\u00B0(){}[]<>*");
    // One row per character, named by its code point.
    for (const QChar c : removed)
        QTest::addRow("U+%04X", unsigned(c.unicode())) << c;
}

void TestSearchText::removedPunctuation()
{
    QFETCH(QChar, punctuation);
    // Inside a word the character joins the halves; at word edges and doubled it leaves only the
    // blank; alone it leaves nothing.
    QCOMPARE(SearchText::normalizeText(u"ab"_s + punctuation + u"cd"_s), u"abcd"_s);
    QCOMPARE(SearchText::normalizeText(punctuation + u"ab "_s + punctuation + punctuation
                                       + u" cd"_s),
             u"ab cd"_s);
    QCOMPARE(SearchText::normalizeText(QString(punctuation)), u""_s);
}

void TestSearchText::splitTokens_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tokens");

    QTest::newRow("null") << QString() << QStringList();
    QTest::newRow("empty") << u""_s << QStringList();
    QTest::newRow("blanks only") << u"  \t\n\u00A0 "_s << QStringList();
    QTest::newRow("one character") << u"a"_s << QStringList{ u"a"_s };
    QTest::newRow("normalised band")
            << u"AC DC Back in Black Live"_s
            << QStringList{ u"AC"_s, u"DC"_s, u"Back"_s, u"in"_s, u"Black"_s, u"Live"_s };
    QTest::newRow("white space runs and ends")
            << u" a  b\tc\u00A0d\u3000e\r\n"_s
            << QStringList{ u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s };
    // splitTokens only cuts at white space, so '/' and '!' stay and cleaning is left to
    // normalizeText.
    QTest::newRow("punctuation is not touched")
            << u"AC/DC rocks!"_s << QStringList{ u"AC/DC"_s, u"rocks!"_s };
    QTest::newRow("repeated tokens stay")
            << u"la la la"_s << QStringList{ u"la"_s, u"la"_s, u"la"_s };
    QTest::newRow("next line does not split") << u"a\u0085b"_s << QStringList{ u"a\u0085b"_s };
    QTest::newRow("outside the BMP")
            << (grinning + u" x"_s + grinning) << QStringList{ grinning, u"x"_s + grinning };
}

void TestSearchText::splitTokens()
{
    QFETCH(QString, text);
    QFETCH(QStringList, tokens);
    QCOMPARE(SearchText::splitTokens(text), tokens);
}

void TestSearchText::longestTokenFirst_data()
{
    QTest::addColumn<QStringList>("tokens");
    QTest::addColumn<QStringList>("reordered");

    QTest::newRow("empty") << QStringList() << QStringList();
    QTest::newRow("one token") << QStringList{ u"a"_s } << QStringList{ u"a"_s };
    // Traced: the longest length is 4, shared by abcd and wxyz; the earliest, abcd at index 1,
    // swaps with index 0 and the rest keep their places.
    QTest::newRow("longest second") << QStringList{ u"ab"_s, u"abcd"_s, u"wxyz"_s, u"c"_s }
                                    << QStringList{ u"abcd"_s, u"ab"_s, u"wxyz"_s, u"c"_s };
    QTest::newRow("equal lengths keep their order")
            << QStringList{ u"abc"_s, u"xyz"_s } << QStringList{ u"abc"_s, u"xyz"_s };
    QTest::newRow("earliest of the longest")
            << QStringList{ u"a"_s, u"bc"_s, u"de"_s } << QStringList{ u"bc"_s, u"a"_s, u"de"_s };
    // A swap, not a rotation: 'a' moves to where 'defg' stood while 'b' and 'c' stay put.
    QTest::newRow("longest last swaps with the first only")
            << QStringList{ u"a"_s, u"b"_s, u"c"_s, u"defg"_s }
            << QStringList{ u"defg"_s, u"b"_s, u"c"_s, u"a"_s };
    QTest::newRow("longest already first") << QStringList{ u"abcd"_s, u"x"_s, u"yz"_s }
                                           << QStringList{ u"abcd"_s, u"x"_s, u"yz"_s };
    // A character outside the BMP is two code units long.
    QTest::newRow("surrogate pairs count twice") << QStringList{ u"abc"_s, grinning + grinning }
                                                 << QStringList{ grinning + grinning, u"abc"_s };
    // The pair counts as two units, equal to 'ab', and a tie keeps the earlier token first, so
    // nothing moves.
    QTest::newRow("one surrogate pair against two letters")
            << QStringList{ u"ab"_s, grinning } << QStringList{ u"ab"_s, grinning };
}

void TestSearchText::longestTokenFirst()
{
    QFETCH(QStringList, tokens);
    QFETCH(QStringList, reordered);
    SearchText::longestTokenFirst(tokens);
    QCOMPARE(tokens, reordered);
}

void TestSearchText::transliterate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("transliterated");

    QTest::newRow("null") << QString() << QString();
    QTest::newRow("empty") << u""_s << u""_s;
    QTest::newRow("ASCII stays") << u"Hello, World 123 %_-"_s << u"Hello, World 123 %_-"_s;

    // The letters that become two.
    QTest::newRow("A umlaut") << u"\u00C4"_s << u"Ae"_s;
    QTest::newRow("AE ligature") << u"\u00C6"_s << u"AE"_s;
    QTest::newRow("O umlaut") << u"\u00D6"_s << u"Oe"_s;
    QTest::newRow("O stroke") << u"\u00D8"_s << u"Oe"_s;
    QTest::newRow("U umlaut") << u"\u00DC"_s << u"Ue"_s;
    QTest::newRow("sharp s") << u"\u00DF"_s << u"ss"_s;
    QTest::newRow("a umlaut") << u"\u00E4"_s << u"ae"_s;
    QTest::newRow("ae ligature") << u"\u00E6"_s << u"ae"_s;
    QTest::newRow("o umlaut") << u"\u00F6"_s << u"oe"_s;
    QTest::newRow("o stroke") << u"\u00F8"_s << u"oe"_s;
    QTest::newRow("u umlaut") << u"\u00FC"_s << u"ue"_s;
    // ö gives oe in place, so the result is one unit longer than the input.
    QTest::newRow("Motörhead") << u"Motörhead"_s << u"Motoerhead"_s;
    QTest::newRow("Straße") << u"Straße"_s << u"Strasse"_s;
    QTest::newRow("Ærø") << u"Ærø"_s << u"AEroe"_s;

    // Accented Latin letters lose their accents.
    QTest::newRow("Café") << u"Café"_s << u"Cafe"_s;
    QTest::newRow("É") << u"\u00C9"_s << u"E"_s;
    QTest::newRow("Å and å") << u"\u00C5\u00E5"_s << u"Aa"_s;
    QTest::newRow("ñ ç ž ő ÿ") << u"\u00F1\u00E7\u017E\u0151\u00FF"_s << u"nczoy"_s;
    QTest::newRow("Ë Ï ë ï") << u"\u00CB\u00CF\u00EB\u00EF"_s << u"EIei"_s;
    QTest::newRow("dot below") << u"\u1EA0"_s << u"A"_s;
    // The mapping is one level deep: a letter with two accents keeps one.
    QTest::newRow("two accents keep one") << u"\u1EAF"_s << u"\u0103"_s;
    // The Angstrom sign decomposes to Å itself, which is not decomposed again, so the ring stays.
    QTest::newRow("Angstrom sign becomes Å") << u"\u212B"_s << u"\u00C5"_s;
    // Đ, Ł, Œ, œ, Ð and þ have no decomposition, so nothing replaces them.
    QTest::newRow("letters without a decomposition stay")
            << u"\u0110\u0141\u0152\u0153\u00D0\u00FE"_s
            << u"\u0110\u0141\u0152\u0153\u00D0\u00FE"_s;

    // Ligatures and compatibility forms keep their first letter.
    QTest::newRow("fi ligature") << u"\uFB01"_s << u"f"_s;
    QTest::newRow("ff ligature") << u"\uFB00"_s << u"f"_s;
    QTest::newRow("ij ligature") << u"\u0133"_s << u"i"_s;
    QTest::newRow("DZ caron") << u"\u01C4"_s << u"D"_s;
    QTest::newRow("superscript two") << u"\u00B2"_s << u"2"_s;
    // ½ keeps only the 1 of its compatibility form 1⁄2.
    QTest::newRow("one half") << u"\u00BD"_s << u"1"_s;
    QTest::newRow("trade mark") << u"\u2122"_s << u"T"_s;
    QTest::newRow("circled one") << u"\u2460"_s << u"1"_s;
    QTest::newRow("full-width letters") << u"\uFF21\uFF42\uFF43"_s << u"Abc"_s;
    QTest::newRow("full-width percent and quote") << u"\uFF05\uFF02\uFF07"_s << u"%\"'"_s;

    // Characters whose decomposition starts with a blank become a blank.
    QTest::newRow("diaeresis") << u"a\u00A8b"_s << u"a b"_s;
    // transliterate turns U+00B4 into a blank, while normalizeText removes the same character as
    // punctuation.
    QTest::newRow("acute accent") << u"\u00B4"_s << u" "_s;
    QTest::newRow("no-break space") << u"a\u00A0b"_s << u"a b"_s;
    QTest::newRow("ideographic space") << u"\u3000"_s << u" "_s;

    // Other scripts follow the same rule.
    QTest::newRow("Greek tonos") << u"\u03AC\u0386\u03CC"_s << u"\u03B1\u0391\u03BF"_s;
    QTest::newRow("Ohm sign becomes omega") << u"\u2126"_s << u"\u03A9"_s;
    QTest::newRow("Cyrillic short i and yo") << u"\u0439\u0451\u0419"_s << u"\u0438\u0435\u0418"_s;
    QTest::newRow("Cyrillic without marks stays") << u"\u041C\u043E\u0441\u043A\u0432\u0430"_s
                                                  << u"\u041C\u043E\u0441\u043A\u0432\u0430"_s;
    // が and パ lose their voicing marks and become か and ハ.
    QTest::newRow("kana with voicing mark") << u"\u304C\u30D1"_s << u"\u304B\u30CF"_s;
    QTest::newRow("half-width katakana") << u"\uFF76"_s << u"\u30AB"_s;
    // 한 decomposes into its jamo; only the first, ᄒ, is kept.
    QTest::newRow("Hangul syllable keeps its leading consonant") << u"\uD55C"_s << u"\u1112"_s;
    QTest::newRow("Arabic presentation form") << u"\uFEF5"_s << u"\u0644"_s;
    QTest::newRow("CJK compatibility ideograph") << u"\uF900"_s << u"\u8C48"_s;
    QTest::newRow("Han, Hebrew and Thai stay")
            << u"\u4E2D\u05D0\u0E01"_s << u"\u4E2D\u05D0\u0E01"_s;

    // Outside the BMP every unit is looked at alone and has no mapping.
    QTest::newRow("surrogate pair stays")
            << (u"a"_s + grinning + u"\u00E4"_s) << (u"a"_s + grinning + u"ae"_s);
    QTest::newRow("mathematical bold A stays") << u"\U0001D400"_s << u"\U0001D400"_s;
    QTest::newRow("lone surrogates stay") << (lowSurrogate + u"\u00E9"_s + highSurrogate)
                                          << (lowSurrogate + u"e"_s + highSurrogate);
    // A null unit is kept as an ordinary unit; the text does not end there.
    QTest::newRow("null unit stays") << units({ u'a', 0, u'b' }) << units({ u'a', 0, u'b' });
}

void TestSearchText::transliterate()
{
    QFETCH(QString, text);
    QFETCH(QString, transliterated);
    const QString result = SearchText::transliterate(text);
    QCOMPARE(result, transliterated);
    // Each unit yields at least one unit, so the result can only grow, as the two-unit letters
    // show.
    QVERIFY(result.size() >= text.size());
}

void TestSearchText::ngrams_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("n");
    QTest::addColumn<bool>("fillLeft");
    QTest::addColumn<QStringList>("expected");

    // With fillLeft, n-1 '%' units pad the left, so each unit of the token ends one gram: two
    // units give two grams.
    QTest::newRow("two filled") << u"ab"_s << 3 << true << QStringList{ u"%%a"_s, u"%ab"_s };
    QTest::newRow("four filled") << u"abcd"_s << 3 << true
                                 << QStringList{ u"%%a"_s, u"%ab"_s, u"abc"_s, u"bcd"_s };
    QTest::newRow("four unfilled") << u"abcd"_s << 3 << false << QStringList{ u"abc"_s, u"bcd"_s };
    QTest::newRow("one filled") << u"x"_s << 3 << true << QStringList{ u"%%x"_s };
    // Without fill, a token shorter than n comes back whole as its only gram.
    QTest::newRow("one unfilled") << u"x"_s << 3 << false << QStringList{ u"x"_s };
    QTest::newRow("two unfilled") << u"xy"_s << 3 << false << QStringList{ u"xy"_s };
    QTest::newRow("three unfilled") << u"abc"_s << 3 << false << QStringList{ u"abc"_s };
    QTest::newRow("three filled") << u"abc"_s << 3 << true
                                  << QStringList{ u"%%a"_s, u"%ab"_s, u"abc"_s };
    // Equal grams are kept each time they occur, not merged.
    QTest::newRow("repeats stay") << u"aaaa"_s << 3 << false << QStringList{ u"aaa"_s, u"aaa"_s };
    QTest::newRow("bigrams filled")
            << u"abc"_s << 2 << true << QStringList{ u"%a"_s, u"ab"_s, u"bc"_s };
    // With n 1 there is nothing to pad, so the grams are the units themselves.
    QTest::newRow("unigrams have no fill")
            << u"abc"_s << 1 << true << QStringList{ u"a"_s, u"b"_s, u"c"_s };
    QTest::newRow("no grams of size zero") << u"abc"_s << 0 << false << QStringList();
    QTest::newRow("no grams of negative size") << u"abc"_s << -2 << true << QStringList();
    // The token's own '%' is kept as it stands, so the second gram is one pad unit, 'a' and the
    // token's '%'.
    QTest::newRow("fill character in the token")
            << u"a%"_s << 3 << true << QStringList{ u"%%a"_s, u"%a%"_s };
    // Lengths count code units: a character outside the BMP is cut apart.
    QTest::newRow("surrogate pair filled")
            << (grinning + u"a"_s) << 3 << true
            << QStringList{ u"%%"_s + highSurrogate, u"%"_s + grinning, grinning + u"a"_s };
    QTest::newRow("surrogate pair unfilled") << (u"a"_s + grinning + u"b"_s) << 3 << false
                                             << QStringList{ u"a"_s + grinning, grinning + u"b"_s };
}

void TestSearchText::ngrams()
{
    QFETCH(QString, token);
    QFETCH(int, n);
    QFETCH(bool, fillLeft);
    QFETCH(QStringList, expected);

    QStringList out;
    SearchText::ngrams(token, out, n, fillLeft);
    QCOMPARE(out, expected);
    // The count holds only for tokens at least n long, since a shorter unfilled token gives
    // itself. For abcd and n 3 that is 4 grams filled and 2 unfilled.
    if (n >= 1 && token.size() >= n)
        QCOMPARE(out.size(), fillLeft ? token.size() : token.size() - n + 1);
}

void TestSearchText::ngramsAppend()
{
    QStringList out{ u"keep"_s };
    // ngrams appends to out, so "keep" and the grams of the first call stay in front.
    SearchText::ngrams(u"ab"_s, out, 3, true);
    SearchText::ngrams(u"cde"_s, out, 3, false);
    QCOMPARE(out, (QStringList{ u"keep"_s, u"%%a"_s, u"%ab"_s, u"cde"_s }));
}

using TermList = QList<QPair<QString, QStringList>>;

static TermList pairs(const QList<IndexTerm> &terms)
{
    // Keeps each term's token and n-grams in order, so rows can be written as plain pairs.
    TermList result;
    for (const IndexTerm &term : terms)
        result.append({ term.token, term.ngrams });
    return result;
}

void TestSearchText::indexTerms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<TermList>("terms");

    QTest::newRow("null") << QString() << TermList();
    QTest::newRow("empty") << u""_s << TermList();
    QTest::newRow("punctuation only") << u"... - !?"_s << TermList();
    // Words of one unit are dropped from the index.
    QTest::newRow("one letter words give nothing") << u"A I x"_s << TermList();
    QTest::newRow("two words") << u"Yellow Submarine"_s
                               << TermList{ { u"Yellow"_s,
                                              { u"%%y"_s, u"%ye"_s, u"yel"_s, u"ell"_s, u"llo"_s,
                                                u"low"_s } },
                                            { u"Submarine"_s,
                                              { u"%%s"_s, u"%su"_s, u"sub"_s, u"ubm"_s, u"bma"_s,
                                                u"mar"_s, u"ari"_s, u"rin"_s, u"ine"_s } } };
    // The term keeps the written form, while its grams come from the transliterated, lower-cased
    // "motoerhead": ten grams for its ten units.
    QTest::newRow("stored as written, cut transliterated")
            << u"Motörhead"_s
            << TermList{ { u"Motörhead"_s,
                           { u"%%m"_s, u"%mo"_s, u"mot"_s, u"oto"_s, u"toe"_s, u"oer"_s, u"erh"_s,
                             u"rhe"_s, u"hea"_s, u"ead"_s } } };
    QTest::newRow("two letter word")
            << u"I am"_s << TermList{ { u"am"_s, { u"%%a"_s, u"%am"_s } } };
    // Z is one unit and dropped; only Jay stays.
    QTest::newRow("one letter part of a name")
            << u"Jay-Z"_s << TermList{ { u"Jay"_s, { u"%%j"_s, u"%ja"_s, u"jay"_s } } };
    QTest::newRow("apostrophes join")
            << u"Rock'n'Roll"_s
            << TermList{ { u"RocknRoll"_s,
                           { u"%%r"_s, u"%ro"_s, u"roc"_s, u"ock"_s, u"ckn"_s, u"knr"_s, u"nro"_s,
                             u"rol"_s, u"oll"_s } } };
    QTest::newRow("slash parts") << u"AC/DC"_s
                                 << TermList{ { u"AC"_s, { u"%%a"_s, u"%ac"_s } },
                                              { u"DC"_s, { u"%%d"_s, u"%dc"_s } } };
    QTest::newRow("digits") << u"1999 (Remastered 2009)"_s
                            << TermList{ { u"1999"_s, { u"%%1"_s, u"%19"_s, u"199"_s, u"999"_s } },
                                         { u"Remastered"_s,
                                           { u"%%r"_s, u"%re"_s, u"rem"_s, u"ema"_s, u"mas"_s,
                                             u"ast"_s, u"ste"_s, u"ter"_s, u"ere"_s, u"red"_s } },
                                         { u"2009"_s,
                                           { u"%%2"_s, u"%20"_s, u"200"_s, u"009"_s } } };
    // A repeated word gives a repeated term; indexTerms does not merge them.
    QTest::newRow("same word twice")
            << u"la la"_s
            << TermList{ { u"la"_s, { u"%%l"_s, u"%la"_s } }, { u"la"_s, { u"%%l"_s, u"%la"_s } } };
    // A diaeresis stays inside an index word and becomes a blank in its
    // n-grams.
    QTest::newRow("diaeresis inside a word")
            << u"a\u00A8b"_s << TermList{ { u"a\u00A8b"_s, { u"%%a"_s, u"%a "_s, u"a b"_s } } };
    // Ά maps to Α, which lower-cases to α; Σ lowers to σ here, not to final ς.
    QTest::newRow("Greek capitals")
            << u"\u0386\u03A1\u0397\u03A3"_s
            << TermList{ { u"\u0386\u03A1\u0397\u03A3"_s,
                           { u"%%\u03B1"_s, u"%\u03B1\u03C1"_s, u"\u03B1\u03C1\u03B7"_s,
                             u"\u03C1\u03B7\u03C3"_s } } };
    QTest::newRow("dotted capital I")
            << u"\u0130zmir"_s
            << TermList{ { u"\u0130zmir"_s,
                           { u"%%i"_s, u"%iz"_s, u"izm"_s, u"zmi"_s, u"mir"_s } } };
    // A character outside the BMP is a word of two code units.
    QTest::newRow("one character outside the BMP")
            << (u"x "_s + grinning)
            << TermList{ { grinning, { u"%%"_s + highSurrogate, u"%"_s + grinning } } };
}

void TestSearchText::indexTerms()
{
    QFETCH(QString, text);
    QFETCH(TermList, terms);
    QCOMPARE(pairs(SearchText::indexTerms(text)), terms);
}

void TestSearchText::queryTokens_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tokens");

    QTest::newRow("null") << QString() << QStringList();
    QTest::newRow("empty") << u""_s << QStringList();
    QTest::newRow("punctuation only") << u"..."_s << QStringList();
    QTest::newRow("one letter") << u"a"_s << QStringList{ u"a"_s };
    // "beatles" has 7 units against 5 for "abbey", so the two swap.
    QTest::newRow("longest first") << u"abbey beatles"_s << QStringList{ u"beatles"_s, u"abbey"_s };
    QTest::newRow("longest already first")
            << u"beatles abbey"_s << QStringList{ u"beatles"_s, u"abbey"_s };
    QTest::newRow("case stays") << u"AC/DC"_s << QStringList{ u"AC"_s, u"DC"_s };
    // Lengths are compared after transliteration: "Motoerhead" has 10 units against 4 for "live".
    QTest::newRow("transliterated")
            << u"live Motörhead"_s << QStringList{ u"Motoerhead"_s, u"live"_s };
    QTest::newRow("ligature and accents") << u"Ærø Café"_s << QStringList{ u"AEroe"_s, u"Cafe"_s };
    // Transliterated before the split: the blank of the diaeresis parts the
    // word.
    QTest::newRow("diaeresis splits") << u"ab\u00A8c"_s << QStringList{ u"ab"_s, u"c"_s };
    // Full-width forms become ASCII and U+3000 parts the words; DEFG, with 4 units, swaps ahead of
    // ABC.
    QTest::newRow("full-width words") << u"\uFF21\uFF22\uFF23\u3000\uFF24\uFF25\uFF26\uFF27"_s
                                      << QStringList{ u"DEFG"_s, u"ABC"_s };
    QTest::newRow("outside the BMP")
            << (u"ab "_s + grinning + grinning) << QStringList{ grinning + grinning, u"ab"_s };
}

void TestSearchText::queryTokens()
{
    QFETCH(QString, text);
    QFETCH(QStringList, tokens);
    QCOMPARE(SearchText::queryTokens(text), tokens);
}

void TestSearchText::queryNGrams_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QStringList>("ngrams");

    // A token under three units gets filled grams, which in the index stand only at the start of a
    // word. A longer token gets only its unfilled grams.
    QTest::newRow("one letter") << u"x"_s << QStringList{ u"%%x"_s };
    QTest::newRow("two letters filled") << u"xy"_s << QStringList{ u"%%x"_s, u"%xy"_s };
    QTest::newRow("three letters unfilled") << u"abc"_s << QStringList{ u"abc"_s };
    // Case is dropped here to meet the lower-cased index grams, although queryTokens keeps it.
    QTest::newRow("lower-cased") << u"AbBeY"_s << QStringList{ u"abb"_s, u"bbe"_s, u"bey"_s };
    QTest::newRow("beatles") << u"beatles"_s
                             << QStringList{ u"bea"_s, u"eat"_s, u"atl"_s, u"tle"_s, u"les"_s };
    QTest::newRow("mozart") << u"mozart"_s << QStringList{ u"moz"_s, u"oza"_s, u"zar"_s, u"art"_s };
    QTest::newRow("Greek lower-cased")
            << u"\u0391\u03A1\u0397\u03A3"_s
            << QStringList{ u"\u03B1\u03C1\u03B7"_s, u"\u03C1\u03B7\u03C3"_s };
    QTest::newRow("outside the BMP is two units")
            << grinning << QStringList{ u"%%"_s + highSurrogate, u"%"_s + grinning };
}

void TestSearchText::queryNGrams()
{
    QFETCH(QString, token);
    QFETCH(QStringList, ngrams);
    QCOMPARE(SearchText::queryNGrams(token), ngrams);
}

// What a user types finds the words that the index took from the media's text:
// every n-gram of every query token of two or more units is among the index's
// n-grams of the text.
void TestSearchText::queryFindsIndexedWords_data()
{
    QTest::addColumn<QString>("indexed");
    QTest::addColumn<QString>("typed");

    QTest::newRow("same text") << u"AC/DC - Back_in Black! (Live)"_s
                               << u"AC/DC - Back_in Black! (Live)"_s;
    QTest::newRow("lower case") << u"Yellow Submarine"_s << u"yellow submarine"_s;
    // "ye" has two units, so its grams %%y and %ye need a word that starts with ye, as Yellow
    // does.
    QTest::newRow("beginning of a word") << u"Yellow Submarine"_s << u"sub ye"_s;
    // "marine" has six units, so only its inner grams mar, ari, rin and ine are asked, and
    // Submarine gives all four.
    QTest::newRow("inside a word") << u"Yellow Submarine"_s << u"marine"_s;
    QTest::newRow("umlaut spelt out") << u"Motörhead"_s << u"motoerhead"_s;
    QTest::newRow("umlaut typed") << u"Motörhead"_s << u"MOTÖRHEAD"_s;
    QTest::newRow("sharp s spelt out") << u"Straße"_s << u"strasse"_s;
    QTest::newRow("accent left out") << u"Café del Mar"_s << u"cafe mar"_s;
    // The typed é is transliterated to e, just as indexing would do with it.
    QTest::newRow("accent typed") << u"Cafe del Mar"_s << u"café"_s;
    QTest::newRow("Danish letters") << u"Ærø"_s << u"aeroe"_s;
    // Both sides reduce ﬁ to f, and lower-casing then gives fnal on each.
    QTest::newRow("ligature typed") << u"\uFB01nal"_s << u"\uFB01NAL"_s;
    // Ｍａｘ transliterates to Max, which lower-cases to the typed max.
    QTest::newRow("full-width") << u"\uFF2D\uFF41\uFF58"_s << u"max"_s;
    QTest::newRow("apostrophe left out") << u"Rock'n'Roll"_s << u"rocknroll"_s;
    QTest::newRow("Greek accent left out")
            << u"\u0386\u03C1\u03B7\u03C2"_s << u"\u03B1\u03C1\u03B7\u03C2"_s;
    QTest::newRow("Cyrillic") << u"\u041C\u043E\u0441\u043A\u0432\u0430"_s
                              << u"\u043C\u043E\u0441\u043A\u0432\u0430"_s;
    QTest::newRow("outside the BMP")
            << (u"Smile "_s + grinning + grinning) << (grinning + grinning);
}

void TestSearchText::queryFindsIndexedWords()
{
    QFETCH(QString, indexed);
    QFETCH(QString, typed);

    QSet<QString> indexNGrams;
    for (const IndexTerm &term : SearchText::indexTerms(indexed)) {
        for (const QString &ngram : term.ngrams)
            indexNGrams.insert(ngram);
    }

    const QStringList tokens = SearchText::queryTokens(typed);
    // A typed text that gave no tokens would make the checks below pass with nothing checked.
    QVERIFY(!tokens.isEmpty());
    for (const QString &token : tokens) {
        // The index drops words of one unit, so a one-unit token is not required to meet index
        // grams.
        if (token.size() < 2)
            continue;
        const QStringList queryNGrams = SearchText::queryNGrams(token);
        QVERIFY(!queryNGrams.isEmpty());
        for (const QString &ngram : queryNGrams)
            QVERIFY2(indexNGrams.contains(ngram), qPrintable(token + u": "_s + ngram));
    }
}

// A text of a million code units goes through every step whole: its result is
// the result of its repeated piece, repeated.
void TestSearchText::veryLongText()
{
    const QString piece = u"  \u00D6l\u00E9, AC/DC! "_s + grinning + u" x-\u00FC "_s;
    // The piece is 21 units long, so 1048576 / 21 gives 49932 repeats, and the text is 1048572
    // units.
    const int repeats = (1 << 20) / int(piece.size());
    const QString text = piece.repeated(repeats);

    const QString pieceNormalized = SearchText::normalizeText(piece);
    QCOMPARE(pieceNormalized, u"\u00D6l\u00E9 AC DC "_s + grinning + u" x \u00FC"_s);
    QStringList normalizedPieces;
    for (int i = 0; i < repeats; ++i)
        normalizedPieces.append(pieceNormalized);
    const QString normalized = SearchText::normalizeText(text);
    // Each piece starts and ends with blanks, so neighbouring pieces end up parted by a single
    // blank.
    QCOMPARE(normalized, normalizedPieces.join(u' '));

    const QStringList pieceTokens = SearchText::splitTokens(pieceNormalized);
    const QStringList tokens = SearchText::splitTokens(normalized);
    // Six tokens per piece: Ölé, AC, DC, the smiley, x and ü.
    QCOMPARE(tokens.size(), pieceTokens.size() * repeats);
    for (qsizetype i = 0; i < tokens.size(); ++i)
        QCOMPARE(tokens.at(i), pieceTokens.at(i % pieceTokens.size()));

    const QString transliterated = SearchText::transliterate(text);
    QCOMPARE(transliterated, SearchText::transliterate(piece).repeated(repeats));
    // The room reserved for two units per unit is given back.
    QCOMPARE(transliterated.capacity(), transliterated.size());

    const QList<IndexTerm> pieceTerms = SearchText::indexTerms(piece);
    // Ölé, AC, DC and the smiley; x and ü are one unit long.
    QCOMPARE(pieceTerms.size(), 4);
    const QList<IndexTerm> terms = SearchText::indexTerms(text);
    QCOMPARE(terms.size(), pieceTerms.size() * repeats);
    for (qsizetype i = 0; i < terms.size(); ++i)
        QVERIFY(terms.at(i) == pieceTerms.at(i % pieceTerms.size()));

    QStringList query = SearchText::queryTokens(text);
    // Only the count is compared: longest-first moves a single token to the front of the whole
    // list, so the order is not the piece's order repeated.
    QCOMPARE(query.size(), SearchText::queryTokens(piece).size() * repeats);
}

// One word of 200,000 units: one n-gram per unit, each in its place.
void TestSearchText::veryLongToken()
{
    const int length = 200000;
    QString token;
    token.reserve(length);
    for (int i = 0; i < length; ++i)
        token.append(QChar(u'a' + i % 26));

    QStringList out;
    SearchText::ngrams(token, out, 3, true);
    // With fill, every unit ends one gram, so 200000 units give 200000 grams.
    QCOMPARE(out.size(), qsizetype(length));
    QCOMPARE(out.first(), u"%%a"_s);
    QCOMPARE(out.at(1), u"%ab"_s);
    // From index 2 on, each gram is the three units that end at i.
    for (int i = 2; i < length; ++i)
        QCOMPARE(out.at(i), token.mid(i - 2, 3));

    // x and y are one unit each and dropped, leaving the long word; it keeps its upper case while
    // its grams are the lower-case ones above.
    const QList<IndexTerm> terms = SearchText::indexTerms(u"x "_s + token.toUpper() + u" y"_s);
    QCOMPARE(terms.size(), 1);
    QCOMPARE(terms.first().token, token.toUpper());
    QCOMPARE(terms.first().ngrams, out);

    const QStringList query = SearchText::queryTokens(u"x "_s + token + u" yz"_s);
    // Traced: x, token and yz keep their order except that the longest, token, swaps with the
    // first, x.
    QCOMPARE(query, (QStringList{ token, u"x"_s, u"yz"_s }));
}

VELLORA_TEST_MAIN(TestSearchText)
#include "tst_searchtext.moc"
