#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

// Our own stand-in for the context framework's subscriber side: follows one
// key of the in-process ContextPropertyStore. value() is the current value,
// invalid while the key is unset; valueChanged() follows every change. The
// first subscriber to the audio route starts the PulseAudioRouteProvider.
//
// Threads: the GUI thread only; no locks.
class ContextProperty : public QObject
{
    Q_OBJECT

public:
    explicit ContextProperty(const QString &key, QObject *parent = nullptr);

    QString key() const { return key_; }
    QVariant value() const;

signals:
    void valueChanged();

private slots:
    void storeValueChanged(const QString &key);

private:
    QString key_;
};
