// The player's sound settings: their ranges, the "sound" group of the
// settings file, and the conversion of gains that older versions stored.
#include "playback/soundsettings.h"

#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

const QString versionKey = QStringLiteral("sound/settingsVersion");
const QString gainsKey = QStringLiteral("sound/equalizerGains");
const QString gaplessKey = QStringLiteral("sound/gaplessPlayback");
const QString trimKey = QStringLiteral("sound/trimSilence");
const QString bassKey = QStringLiteral("sound/bassBoost");
const QString trebleKey = QStringLiteral("sound/trebleBoost");
const QString widthKey = QStringLiteral("sound/stereoWidth");
const QString balanceKey = QStringLiteral("sound/balance");
const QString compressorKey = QStringLiteral("sound/compressor");

// Version 1 stored what the engine's equaliser takes, which it lifts or cuts
// its centre by twice.
const qreal version1Factor = 2.0;

// NaN and infinities become 0 dB; other gains are clamped to ±bandLimit. For example, 15 becomes
// 12 and -20 becomes -12.
qreal boundedGain(qreal gain)
{
    return std::isfinite(gain) ? qBound(-SoundSettings::bandLimit, gain, SoundSettings::bandLimit)
                               : 0.0;
}

// The file keeps the gains as numbers separated by blanks; what is not a
// number counts as 0 dB.
QList<qreal> parsedGains(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QList<qreal> gains(SoundSettings::BandCount, 0.0);
    for (int band = 0; band < SoundSettings::BandCount && band < parts.size(); ++band)
        gains[band] = boundedGain(parts.at(band).toDouble());
    return gains;
}

// The gains are written in band order, space-separated, which is the form parsedGains reads back
// band by band.
QString gainsText(const QList<qreal> &gains)
{
    QStringList parts;
    for (qreal gain : gains)
        parts.append(QString::number(gain));
    return parts.join(QLatin1Char(' '));
}

} // namespace

// equalizerGains_ starts as BandCount zeros, so equalizerGain() and the comparison in
// setEqualizerGains have every band to work on even without a store.
SoundSettings::SoundSettings(QSettings *store, QObject *parent)
    : QObject(parent), store_(store), equalizerGains_(BandCount, 0.0)
{
    if (store_)
        load();
}

SoundSettings::~SoundSettings()
{
    // sync() writes what setValue() queued, so the values reach the disk even when no event loop
    // runs afterwards. The QPointer is null when the store was deleted first.
    if (store_)
        store_->sync();
}

void SoundSettings::load()
{
    // A missing key keeps the member's initial value. The integer settings are clamped to the same
    // ranges their setters use.
    gaplessPlayback_ = store_->value(gaplessKey, gaplessPlayback_).toBool();
    trimSilence_ = store_->value(trimKey, trimSilence_).toBool();
    bassBoost_ = qBound(0, store_->value(bassKey, bassBoost_).toInt(), 100);
    trebleBoost_ = qBound(0, store_->value(trebleKey, trebleBoost_).toInt(), 100);
    stereoWidth_ = qBound(0, store_->value(widthKey, stereoWidth_).toInt(), 200);
    balance_ = qBound(-100, store_->value(balanceKey, balance_).toInt(), 100);
    compressor_ = store_->value(compressorKey, compressor_).toBool();
    // A file without gains has nothing to convert, and the version key is left unwritten.
    if (!store_->contains(gainsKey))
        return;
    equalizerGains_ = parsedGains(store_->value(gainsKey).toString());
    // A missing version key counts as version 1, whose gains are doubled into heard dB: a stored
    // -3 becomes -6, and a stored 8 becomes 16 and is clamped to 12. Storing them with the current
    // version at once keeps the next load from doubling them again.
    if (store_->value(versionKey, 1).toInt() < 2) {
        for (qreal &gain : equalizerGains_)
            gain = boundedGain(gain * version1Factor);
        storeEqualizerGains();
    }
}

// Without a store, whether none was given or it was deleted, changes stay in memory only.
void SoundSettings::store(const QString &key, const QVariant &value)
{
    if (store_)
        store_->setValue(key, value);
}

void SoundSettings::storeEqualizerGains()
{
    // The version goes with the gains: they are in its scale.
    store(versionKey, settingsVersion);
    store(gainsKey, gainsText(equalizerGains_));
}

// The value is stored as given, so each setter clamps before calling. An equal value neither
// writes nor emits.
template<typename T>
void SoundSettings::update(T &member, T value, const char *key, void (SoundSettings::*notify)())
{
    if (member == value)
        return;
    // The member is set and stored before either signal, so a slot that reads the settings sees
    // the new value.
    member = value;
    store(QStringLiteral("sound/") + QLatin1String(key), value);
    emit(this->*notify)();
    emit changed();
}

void SoundSettings::setGaplessPlayback(bool enabled)
{
    update(gaplessPlayback_, enabled, "gaplessPlayback", &SoundSettings::gaplessPlaybackChanged);
}

void SoundSettings::setTrimSilence(bool enabled)
{
    update(trimSilence_, enabled, "trimSilence", &SoundSettings::trimSilenceChanged);
}

void SoundSettings::setEqualizerGains(const QList<qreal> &gains)
{
    // Building from zeros makes missing bands 0 dB and drops extra ones. Comparing after bounding
    // means a request that clamps to the current gains emits nothing.
    QList<qreal> bounded(BandCount, 0.0);
    for (int band = 0; band < BandCount && band < gains.size(); ++band)
        bounded[band] = boundedGain(gains.at(band));
    if (bounded == equalizerGains_)
        return;
    equalizerGains_ = bounded;
    storeEqualizerGains();
    emit equalizerGainsChanged();
    emit changed();
}

bool SoundSettings::equalizerFlat() const
{
    // The comparison is exact: a band at 0.01 dB makes the equaliser not flat.
    return std::all_of(equalizerGains_.cbegin(), equalizerGains_.cend(),
                       [](qreal gain) { return gain == 0.0; });
}

qreal SoundSettings::equalizerGain(int band) const
{
    return band >= 0 && band < BandCount ? equalizerGains_.at(band) : 0.0;
}

void SoundSettings::setEqualizerGain(int band, qreal heardDB)
{
    if (band < 0 || band >= BandCount)
        return;
    // This goes through setEqualizerGains, so the one band is bounded, stored with the version and
    // signalled like any other change.
    QList<qreal> gains = equalizerGains_;
    gains[band] = heardDB;
    setEqualizerGains(gains);
}

void SoundSettings::flattenEqualizer()
{
    // An empty list makes every band 0 dB through the padding in setEqualizerGains.
    setEqualizerGains({});
}

void SoundSettings::setBassBoost(int percent)
{
    update(bassBoost_, qBound(0, percent, 100), "bassBoost", &SoundSettings::bassBoostChanged);
}

void SoundSettings::setTrebleBoost(int percent)
{
    update(trebleBoost_, qBound(0, percent, 100), "trebleBoost",
           &SoundSettings::trebleBoostChanged);
}

void SoundSettings::setStereoWidth(int percent)
{
    update(stereoWidth_, qBound(0, percent, 200), "stereoWidth",
           &SoundSettings::stereoWidthChanged);
}

void SoundSettings::setBalance(int percent)
{
    update(balance_, qBound(-100, percent, 100), "balance", &SoundSettings::balanceChanged);
}

void SoundSettings::setCompressor(bool enabled)
{
    update(compressor_, enabled, "compressor", &SoundSettings::compressorChanged);
}
