// The records of a playlist outside its table: the session state in the
// media database and the playlist files.

#include "playlists/playlist.h"

#include "debugtrace.h"
#include "populators/filesystemurlplaylistpopulator.h"
#include "globalconfiguration.h"
#include "helperfunctions.h"
#include "media.h"
#include "playlists/playlist_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringConverter>
#include <QTextStream>

#include <sqlite3.h>

namespace {

const QString fileNameKey = QStringLiteral("filename:");
const QString typeKey = QStringLiteral("type:");
const QString definitionKey = QStringLiteral("dynplaylist:");
const QString dynamicValue = QStringLiteral("dynamic");
const QString staticValue = QStringLiteral("static");
const QString definitionSuffix = QStringLiteral("dynplaylist");

constexpr qint64 readChunkSize = qint64(64) * 1024;

// The path as a record or a file holds it: relative to the base folder when
// it lies inside it.
QString relativeToBase(const QString &baseFolder, const QString &path)
{
    // An empty base would make every absolute path look relative to "/".
    if (baseFolder.isEmpty())
        return path;
    return relativePathTo(baseFolder, path);
}

QString fileForm(const QString &baseFolder, const QString &path)
{
    return QDir::toNativeSeparators(relativeToBase(baseFolder, path));
}

// The value of a record entry: everything after the first ":".
QString entryValue(const QString &entry)
{
    return entry.mid(entry.indexOf(QLatin1Char(':')) + 1);
}

// A line of a file without byte-order mark: UTF-8 when its bytes are valid
// UTF-8, else Latin-1. Files mix both when lines were added by programs of
// different ages; decoding the file as a whole would turn every Latin-1 byte
// into a replacement character and the line into a path that does not exist.
QString decodedLine(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

// Splits decoded text into lines as it arrives in pieces. With bytesAsLatin1
// the text holds the file's bytes one per character, and each line is
// decoded by decodedLine() when it ends.
class LineSplitter
{
public:
    LineSplitter(QStringList *lines, bool bytesAsLatin1)
        : lines_(lines),
          bytesAsLatin1_(bytesAsLatin1),
          // A character takes at most four bytes of UTF-8.
          maxLength_(bytesAsLatin1 ? 4 * maxPlayListFileLineLength : maxPlayListFileLineLength)
    {
    }

    // False at a NUL character: that is no text file.
    bool take(QStringView text)
    {
        qsizetype start = 0;
        while (start < text.size()) {
            qsizetype end = start;
            while (end < text.size()) {
                const char16_t unit = text.at(end).unicode();
                if (unit == u'\n' || unit == u'\r' || unit == 0)
                    break;
                ++end;
            }
            if (end > start) {
                afterCarriageReturn_ = false;
                append(text.mid(start, end - start));
            }
            if (end == text.size())
                break;

            const char16_t unit = text.at(end).unicode();
            if (unit == 0)
                return false;
            if (unit == u'\r') {
                endLine();
                afterCarriageReturn_ = true;
            } else {
                // The "\n" of a "\r\n" pair ends nothing more.
                if (!afterCarriageReturn_)
                    endLine();
                afterCarriageReturn_ = false;
            }
            start = end + 1;
        }
        return true;
    }

    // A last line without a line end counts too.
    void finish()
    {
        if (!line_.isEmpty() || overlong_)
            endLine();
    }

private:
    void append(QStringView text)
    {
        if (overlong_)
            return;
        if (line_.size() + text.size() > maxLength_) {
            // Kept out of memory as it goes: the line is dropped anyway.
            overlong_ = true;
            line_.clear();
            return;
        }
        line_.append(text);
    }

    void endLine()
    {
        if (!overlong_) {
            const QString line = bytesAsLatin1_ ? decodedLine(line_.toLatin1()) : line_;
            if (line.size() <= maxPlayListFileLineLength)
                lines_->append(repairedPlayListFileLine(line));
        }
        line_.clear();
        overlong_ = false;
    }

    QStringList *lines_;
    const bool bytesAsLatin1_;
    const qsizetype maxLength_;
    QString line_;
    bool overlong_ = false;
    bool afterCarriageReturn_ = false;
};

} // namespace

bool isPathLine(const QString &line)
{
    return !line.isEmpty() && !line.startsWith(QLatin1Char('#'))
            && !line.startsWith(QLatin1Char(';')) && !line.startsWith(QLatin1String("http://"))
            && !line.startsWith(QLatin1String("mms://"));
}

QString repairedPlayListFileLine(const QString &line)
{
    if (!looksLikeUtf8InLatin1(line))
        return line;
    // Text read as Latin-1 holds no character above U+00FF, and its bytes read
    // again must be UTF-8 throughout; a line that fails either test was not
    // read that way, and the repair would only destroy characters.
    for (const QChar character : line) {
        if (character.unicode() > 0xFF)
            return line;
    }
    QString repaired = repairUtf8InLatin1(line);
    if (repaired.contains(QChar::ReplacementCharacter))
        return line;
    return repaired;
}

bool readPlayListFileLines(QIODevice *device, QStringList *lines)
{
    lines->clear();
    // Qt's locale encoding is UTF-8; a byte-order mark of another Unicode
    // encoding is honoured as a text stream would, and the decoder skips it.
    // UTF-8 is decoded line by line, so that the bytes go through Latin-1,
    // which keeps each byte as one character.
    QStringConverter::Encoding encoding = QStringConverter::Latin1;
    if (const std::optional<QStringConverter::Encoding> marked =
                QStringConverter::encodingForData(device->peek(4))) {
        if (*marked == QStringConverter::Utf8)
            device->skip(3);
        else
            encoding = *marked;
    }
    QStringDecoder decoder(encoding);

    QStringList read;
    LineSplitter splitter(&read, encoding == QStringConverter::Latin1);
    QByteArray chunk(readChunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 count = device->read(chunk.data(), readChunkSize);
        if (count < 0)
            return false;
        if (count == 0)
            break;
        const QString text = decoder.decode(QByteArrayView(chunk.constData(), count));
        if (!splitter.take(text))
            return false;
    }
    splitter.finish();
    *lines = read;
    return true;
}

QString PlayList::baseFolder() const
{
    if (!fileName_.isEmpty())
        return QFileInfo(fileName_).absolutePath();
    return GlobalConfiguration::instance()->appDir();
}

bool PlayList::saveToDatabase()
{
    DEBUG_SCOPE();
    const QString base = baseFolder();

    QString definition;
    if (isDynPlayListSimpleClass()) {
        for (const QString &line : std::as_const(dynPlayList_))
            definition += relativeToBase(base, line) + QLatin1Char('\n');
    } else {
        definition = dynPlayList_.join(QLatin1Char('\n'));
    }

    const QStringList entries{
        fileNameKey + GlobalConfiguration::instance()->contractPath(fileName_),
        typeKey + (type_ == Dynamic ? dynamicValue : staticValue),
        definitionKey + definition,
    };
    return mediaDatabase_->saveState(identifier_, entries);
}

void PlayList::loadFromDatabase()
{
    DEBUG_SCOPE();
    QStringList entries;
    mediaDatabase_->loadState(identifier_, entries);
    if (entries.size() != 3)
        return;

    fileName_ = GlobalConfiguration::instance()->expandPath(entryValue(entries.at(0)));
    const QString base = baseFolder();
    type_ = entryValue(entries.at(1)) == dynamicValue ? Dynamic : Static;

    const QStringList lines =
            entryValue(entries.at(2)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList definition;
    if (!lines.isEmpty() && definitionClassIdentifier(lines) != simpleClassIdentifier()) {
        definition = lines;
    } else {
        // Comments and stream URLs were stored as they are and come back so;
        // joined to the folder they would name nothing.
        for (const QString &line : lines)
            definition.append(isPathLine(line) ? resolveRelativePath(base, line) : line);
    }
    storeDefinition(definition);

    emit fileNameChanged();
    emit typeChanged();
    emit dynPlayListChanged();
}

bool PlayList::loadFromFile(const QString &fileName)
{
    DEBUG_SCOPE();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString base = QFileInfo(fileName).absolutePath();

    QStringList read;
    if (!readPlayListFileLines(&file, &read))
        return false;
    file.close();

    // An empty line names nothing; handed on, it would become an item for
    // the folder itself.
    read.removeAll(QString());

    const bool dynamic = fileName.toLower().endsWith(QLatin1Char('.') + definitionSuffix);
    // The lines of another populator class (SQL) are no paths; made relative
    // to the folder they would no longer run.
    const bool pathLines = !dynamic || definitionClassIdentifier(read) == simpleClassIdentifier();
    QStringList lines;
    lines.reserve(read.size());
    for (const QString &line : std::as_const(read))
        lines.append(pathLines && isPathLine(line) ? resolveRelativePath(base, line) : line);

    if (dynamic) {
        type_ = Dynamic;
        emit typeChanged();
        storeDefinition(lines);
    } else {
        type_ = Static;
        emit typeChanged();
    }

    handToSimplePopulator([&](FileSystemUrlPlayListPopulator *populator) {
        return populator->addFromFileList(lines, dynamic, base, false, false, false);
    });

    fileName_ = fileName;
    emit fileNameChanged();
    return true;
}

QString PlayList::exportToFile(const QString &filename)
{
    DEBUG_SCOPE(QString::asprintf("[%s]", filename.toUtf8().constData()));
    QString name = filename;
    const QString suffix = QFileInfo(name).suffix();
    const bool listSuffix = suffix == QLatin1String("playlist") || suffix == QLatin1String("m3u");
    const bool writeDefinition = type_ == Dynamic && !listSuffix;
    if (writeDefinition) {
        if (suffix != definitionSuffix)
            name += QLatin1Char('.') + definitionSuffix;
    } else if (!listSuffix) {
        name += QLatin1String(".playlist");
    }
    const QString base = QFileInfo(name).absolutePath();

    // Written beside the old file and renamed over it when whole: a failed
    // write leaves the old file as it was.
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);

    if (writeDefinition) {
        for (const QString &line : std::as_const(dynPlayList_))
            out << fileForm(base, line) << '\n';
    } else {
        sqlite3_stmt *stmt =
                preparePlayListStatement(mediaDatabase_->db(),
                                         QStringLiteral("SELECT media_id FROM ") + quotedTableName()
                                                 + QStringLiteral(" ORDER BY idx ASC;"));
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            // A media that left the library has no location: an empty line.
            const SharedMediaPointer media = mediaDatabase_->mediaByID(sqlite3_column_int(stmt, 0));
            out << fileForm(base, media ? media->location() : QString()) << '\n';
        }
        sqlite3_finalize(stmt);
    }

    out.flush();
    if (out.status() != QTextStream::Ok || !file.commit())
        return QString();
    return name;
}

QString PlayList::saveToFile(const QString &filename)
{
    DEBUG_SCOPE(QString::asprintf("[%s]", filename.toUtf8().constData()));
    fileName_ = exportToFile(filename);
    emit fileNameChanged();
    return fileName_;
}

QString PlayList::saveToFile()
{
    DEBUG_SCOPE();
    if (fileName_.isEmpty())
        return QString();
    return exportToFile(fileName_);
}
