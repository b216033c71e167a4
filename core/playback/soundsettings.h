#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QSettings;

// How the player sounds, as the user set it: gapless playback, silence
// trimming, the ten bands of the equaliser, bass, treble, stereo width,
// balance and the compressor. The playback controller owns one and hands it
// to every backend it makes and again after each change
// (AbstractPlaybackBackend::applySoundSettings), so the settings are in the
// engine from its start, with or without a window; the sound panel only
// shows and changes them.
//
// The equaliser's gains are what the listener hears: a band at -6 dB cuts
// its centre frequency by 6 dB. How an engine gets there is its own affair.
//
// The settings are kept in the "sound" group of the settings file it is
// given, each written when it changes. Files of versions that stored the
// equaliser in the engine's scale (half the heard gain) have no
// "settingsVersion" key; their gains are converted once, on loading, and the
// key is written with them, so that a file is never converted twice.
// Values out of range (a file edited by hand) are brought into range. What
// was written is on the disk once the object is gone, also when no event
// loop ran since (a shut-down after the loop ended).
//
// Threads: the GUI thread only, as the shared settings object; no locks.
class SoundSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool gaplessPlayback READ gaplessPlayback WRITE setGaplessPlayback NOTIFY
                       gaplessPlaybackChanged FINAL)
    Q_PROPERTY(
            bool trimSilence READ trimSilence WRITE setTrimSilence NOTIFY trimSilenceChanged FINAL)
    // The gain of each band in dB heard, lowest band first.
    Q_PROPERTY(QList<qreal> equalizerGains READ equalizerGains WRITE setEqualizerGains NOTIFY
                       equalizerGainsChanged FINAL)
    // Every band at 0 dB.
    Q_PROPERTY(bool equalizerFlat READ equalizerFlat NOTIFY equalizerGainsChanged FINAL)
    Q_PROPERTY(int bandCount READ bandCount CONSTANT FINAL)
    // The largest lift or cut of a band, in dB heard.
    Q_PROPERTY(qreal equalizerLimit READ equalizerLimit CONSTANT FINAL)
    // Percent of the enhancers' gain, 0 … 100; 0 is off.
    Q_PROPERTY(int bassBoost READ bassBoost WRITE setBassBoost NOTIFY bassBoostChanged FINAL)
    Q_PROPERTY(
            int trebleBoost READ trebleBoost WRITE setTrebleBoost NOTIFY trebleBoostChanged FINAL)
    // Percent, 0 … 200: 0 mono, 100 as recorded, above that wider.
    Q_PROPERTY(
            int stereoWidth READ stereoWidth WRITE setStereoWidth NOTIFY stereoWidthChanged FINAL)
    // Percent, -100 full left … +100 full right.
    Q_PROPERTY(int balance READ balance WRITE setBalance NOTIFY balanceChanged FINAL)
    Q_PROPERTY(bool compressor READ compressor WRITE setCompressor NOTIFY compressorChanged FINAL)

public:
    enum { BandCount = 10 };
    // The version of the "sound" group this class writes.
    static constexpr int settingsVersion = 2;
    static constexpr qreal bandLimit = 12.0;

    // Loads from `store` and converts what an older version wrote; without a
    // store the settings start at their defaults and are kept nowhere. A
    // store deleted before the settings takes nothing more.
    explicit SoundSettings(QSettings *store, QObject *parent = nullptr);
    ~SoundSettings() override;

    bool gaplessPlayback() const { return gaplessPlayback_; }
    void setGaplessPlayback(bool enabled);
    bool trimSilence() const { return trimSilence_; }
    void setTrimSilence(bool enabled);

    QList<qreal> equalizerGains() const { return equalizerGains_; }
    // Missing bands are 0 dB, extra ones are dropped.
    void setEqualizerGains(const QList<qreal> &gains);
    bool equalizerFlat() const;
    int bandCount() const { return BandCount; }
    qreal equalizerLimit() const { return bandLimit; }
    // 0 for a band that does not exist.
    Q_INVOKABLE qreal equalizerGain(int band) const;
    // Nothing for a band that does not exist.
    Q_INVOKABLE void setEqualizerGain(int band, qreal heardDB);
    Q_INVOKABLE void flattenEqualizer();

    int bassBoost() const { return bassBoost_; }
    void setBassBoost(int percent);
    int trebleBoost() const { return trebleBoost_; }
    void setTrebleBoost(int percent);
    int stereoWidth() const { return stereoWidth_; }
    void setStereoWidth(int percent);
    int balance() const { return balance_; }
    void setBalance(int percent);
    bool compressor() const { return compressor_; }
    void setCompressor(bool enabled);

signals:
    void gaplessPlaybackChanged();
    void trimSilenceChanged();
    void equalizerGainsChanged();
    void bassBoostChanged();
    void trebleBoostChanged();
    void stereoWidthChanged();
    void balanceChanged();
    void compressorChanged();
    // After every change of any of them.
    void changed();

private:
    void load();
    void store(const QString &key, const QVariant &value);
    void storeEqualizerGains();
    // Sets the member, keeps it and emits its signal and changed(), when it
    // differs.
    template<typename T>
    void update(T &member, T value, const char *key, void (SoundSettings::*notify)());

    QPointer<QSettings> store_;
    bool gaplessPlayback_ = false;
    bool trimSilence_ = false;
    QList<qreal> equalizerGains_;
    int bassBoost_ = 0;
    int trebleBoost_ = 0;
    int stereoWidth_ = 100;
    int balance_ = 0;
    bool compressor_ = false;
};
