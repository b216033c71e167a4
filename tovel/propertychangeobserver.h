#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QStringList>

// A plain QML object that reports a change of any of its own properties,
// including those that a QML document declares on it, through one signal.
// The template renderer derives from it to re-render whenever one of the
// values its template may refer to changes. Properties named in
// ignoredPropertyNames (the renderer's own bookkeeping) are not reported.
//
// The notify signals are connected once, when the object is completed; the
// names listed later are still honoured, since the check happens per change.
//
// Threads: GUI thread.
class PropertyChangeObserver : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QStringList ignoredPropertyNames READ ignoredPropertyNames WRITE
                       setIgnoredPropertyNames NOTIFY ignoredPropertyNamesChanged)

public:
    explicit PropertyChangeObserver(QObject *parent = nullptr);

    QStringList ignoredPropertyNames() const;
    void setIgnoredPropertyNames(const QStringList &names);

    void classBegin() override;
    void componentComplete() override;

signals:
    void ignoredPropertyNamesChanged();
    void propertyChanged(const QString &propertyName);

private slots:
    void notifySignalFired();

private:
    QStringList ignoredPropertyNames_;
};
