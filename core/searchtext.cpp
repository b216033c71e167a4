#include "searchtext.h"

namespace SearchText {

namespace {

// Separators inside names ("AC/DC", "Jay-Z", "Back_in"): they part words.
bool isSeparator(char16_t unit)
{
    switch (unit) {
    case u'+':
    case u'&':
    case u'/':
    case u'\\':
    case u'=':
    case u'-':
    case u'_':
        return true;
    default:
        return false;
    }
}

// Punctuation that is dropped so that "Rock'n'Roll" stays one word and
// "(Live)" matches "Live".
bool isRemoved(char16_t unit)
{
    switch (unit) {
    case u',':
    case u'.':
    case u':':
    case u'!':
    case u'?':
    case u'#':
    case u'%':
    case u'\u00B4': // acute accent
    case u'`':
    case u'\'':
    case u'"':
    case u'^':
    case u'\u00B0': // degree sign
    case u'(':
    case u')':
    case u'{':
    case u'}':
    case u'[':
    case u']':
    case u'<':
    case u'>':
    case u'*':
        return true;
    default:
        return false;
    }
}

// Unlike QChar::isSpace this leaves out U+0085 (next line), which is a control
// character and not a separator.
bool isWhiteSpace(char16_t unit)
{
    if (unit == u' ' || (unit >= u'\t' && unit <= u'\r'))
        return true;
    if (unit < 0x80)
        return false;
    switch (QChar::category(char32_t(unit))) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// Copies the text with white space simplified, units that isGap() names
// counting as white space and units that isDropped() names left out. A dropped
// unit between two words joins them: "Rock'n'Roll" gives "RocknRoll".
template<typename IsGap, typename IsDropped>
QString simplify(const QString &text, IsGap isGap, IsDropped isDropped)
{
    QString result;
    result.reserve(text.size());
    bool gap = false;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (isDropped(unit))
            continue;
        if (isGap(unit)) {
            gap = !result.isEmpty();
            continue;
        }
        if (gap) {
            result.append(u' ');
            gap = false;
        }
        result.append(c);
    }
    return result;
}

} // namespace

QString normalizeText(const QString &text)
{
    return simplify(
            text, [](char16_t unit) { return isSeparator(unit) || isWhiteSpace(unit); }, isRemoved);
}

QStringList splitTokens(const QString &text)
{
    return simplify(text, isWhiteSpace, [](char16_t) { return false; })
            .split(u' ', Qt::SkipEmptyParts);
}

void longestTokenFirst(QStringList &tokens)
{
    if (tokens.size() < 2)
        return;
    qsizetype longest = 0;
    for (qsizetype i = 1; i < tokens.size(); ++i) {
        if (tokens.at(i).size() > tokens.at(longest).size())
            longest = i;
    }
    if (longest != 0)
        tokens.swapItemsAt(0, longest);
}

QString transliterate(const QString &text)
{
    QString result;
    // Room for every unit to become two, so that the result never grows
    // piecemeal.
    result.reserve(text.size() * 2);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case 0x00C4:
            result.append(u"Ae");
            break;
        case 0x00C6:
            result.append(u"AE");
            break;
        case 0x00D6:
        case 0x00D8:
            result.append(u"Oe");
            break;
        case 0x00DC:
            result.append(u"Ue");
            break;
        case 0x00DF:
            result.append(u"ss");
            break;
        case 0x00E4:
        case 0x00E6:
            result.append(u"ae");
            break;
        case 0x00F6:
        case 0x00F8:
            result.append(u"oe");
            break;
        case 0x00FC:
            result.append(u"ue");
            break;
        default:
            // Only the first unit of the mapping counts: the base letter of an
            // accented one, the first letter of a ligature. Surrogates have no
            // mapping and stay as they are.
            if (c.decompositionTag() != QChar::NoDecomposition) {
                const QString decomposition = c.decomposition();
                if (!decomposition.isEmpty() && !decomposition.front().isNull()) {
                    result.append(decomposition.front());
                    break;
                }
            }
            result.append(c);
            break;
        }
    }
    result.squeeze();
    return result;
}

void ngrams(const QString &token, QStringList &out, int n, bool fillLeft)
{
    if (n < 1)
        return;
    const QString t = fillLeft ? QString(n - 1, QChar(FillCharacter)) + token : token;
    const qsizetype length = t.size();
    const qsizetype m = qMin<qsizetype>(n, length);
    for (qsizetype i = 0; i <= length - m; ++i)
        out.append(t.mid(i, m));
}

QList<IndexTerm> indexTerms(const QString &text)
{
    QList<IndexTerm> terms;
    for (const IndexWord &word : indexWords(text)) {
        IndexTerm term;
        term.token = word.token;
        ngrams(word.ngramSource, term.ngrams, NGramLength, true);
        terms.append(term);
    }
    return terms;
}

QList<IndexWord> indexWords(const QString &text)
{
    QList<IndexWord> words;
    const QStringList tokens = splitTokens(normalizeText(text));
    for (const QString &token : tokens) {
        if (token.size() < 2)
            continue;
        words.append({ token, transliterate(token).toLower() });
    }
    return words;
}

QStringList queryTokens(const QString &text)
{
    QStringList tokens = splitTokens(transliterate(normalizeText(text)));
    longestTokenFirst(tokens);
    return tokens;
}

QStringList queryNGrams(const QString &token)
{
    const QString lower = token.toLower();
    QStringList result;
    ngrams(lower, result, NGramLength, lower.size() < NGramLength);
    return result;
}

} // namespace SearchText
