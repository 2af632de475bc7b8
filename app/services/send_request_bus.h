#pragma once

#include <QObject>
#include <QString>

#include <optional>

// A request to open the server screen for one dossier; `id` is unique and increasing within the process.
struct SendRequest {
    QString dossier;
    int id = 0;
};

// Process-wide: the latest send request. Every request is a new value, so two requests for the same
// dossier both notify; the home screen opens the server page for each.
class SendRequestBus : public QObject {
    Q_OBJECT

public:
    static SendRequestBus &instance();

    std::optional<SendRequest> value() const { return m_value; }
    int counter() const { return m_counter; }

    Q_INVOKABLE void request(const QString &dossier);

Q_SIGNALS:
    void changed();

private:
    SendRequestBus() = default;
    std::optional<SendRequest> m_value;
    int m_counter = 0;
};
