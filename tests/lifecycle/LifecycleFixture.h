#pragma once

// Scripted stand-ins for what the shell gives the lifecycle (alerts, the folder panel) and a clock the
// test moves by hand.
#include "session/LibrarySession.h"
#include "session/LifecycleClock.h"
#include "lifecycle/FolderPanel.h"
#include "store/AlertPresenter.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>
#include <utime.h>

#include <deque>
#include <optional>
#include <vector>

namespace ostrel::test {

inline void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets a file's access and modification times (seconds since the epoch).
inline void setModified(const QString& path, double seconds) {
    utimbuf times{time_t(seconds), time_t(seconds)};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// Answers each question with the next scripted button (-1: dismissed when the script is empty) and
// keeps every question asked.
class QueuedAlerts : public AlertPresenter {
public:
    std::deque<int> answers;
    std::vector<Question> asked;
    bool answerLater = false;
    std::vector<Answered> pending;

    void ask(const Question& question, Answered answered) override {
        asked.push_back(question);
        if (answerLater) {
            pending.push_back(std::move(answered));
            return;
        }
        int button = -1;
        if (!answers.empty()) {
            button = answers.front();
            answers.pop_front();
        }
        answered({button, {}});
    }
    QStringList messages() const {
        QStringList out;
        for (const Question& q : asked)
            out.append(q.message);
        return out;
    }
};

class ScriptedPanel : public FolderPanel {
public:
    std::deque<std::optional<QString>> answers;
    std::vector<Request> requests;
    void chooseFolder(const Request& request, Chosen chosen) override {
        requests.push_back(request);
        std::optional<QString> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        chosen(answer);
    }
};

class ManualClock : public LifecycleClock {
public:
    double up = 1000;
    double wall = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    double uptime() const override { return up; }
    double now() const override { return wall; }
    void advance(double seconds) {
        up += seconds;
        wall += seconds;
    }
};

inline SessionOptions quickSessions() {
    SessionOptions options;
    options.boardWriteDelayMs = 5;
    options.drainBound = std::chrono::milliseconds(5000);
    return options;
}

} // namespace ostrel::test
