#include "ui/JobProgress.h"

#include "platform/DialogHints.h"
#include "platform/Prompts.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TJobProgress::TJobProgress(QWidget* parent, const QString& name, const QString& title,
                           QString out, const QString& what, const QString& countName,
                           QString failCaption, QString failText)
    : QDialog(parent), Out(std::move(out)), FailCaption(std::move(failCaption)),
      FailText(std::move(failText)) {
    setObjectName(name);
    SetDialogHints(this);
    setWindowTitle(title);
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(what);
    Count = new QLabel("Waiting for the computation in progress...");
    Count->setObjectName(countName);
    Elapsed = new QLabel;
    Left = new QLabel;
    for (QLabel* l : {heading, Count, Elapsed, Left}) layout->addWidget(l);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    CancelButton = buttons->button(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &TJobProgress::reject);
}

void TJobProgress::Start(std::function<TPictureResult(std::string& error)> job) {
    Thread = std::thread([this, job = std::move(job)] {
        std::string error;
        const TPictureResult r = job(error);
        Result = r;
        Error = error;
        Finished.store(true, std::memory_order_release);
    });
    connect(&Timer, &QTimer::timeout, this, &TJobProgress::Poll);
    Timer.start(100);
}

void TJobProgress::StopAndJoin() {
    Cancel();
    if (Thread.joinable()) {
        Thread.join();
        Tidy();
    }
    Timer.stop();
}

void TJobProgress::reject() { Stop(); }

void TJobProgress::Stop() {
    // Cancel reaches the rows being computed; the window closes once the thread has ended.
    Cancel();
    CancelButton->setEnabled(false);
    Count->setText("Stopping...");
}

void TJobProgress::closeEvent(QCloseEvent* event) {
    if (Running()) {
        Stop();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

QString TJobProgress::ClockText(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    if (s >= 3600)
        return QString("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QChar('0')).arg(s % 60, 2, 10, QChar('0'));
    return QString("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

void TJobProgress::Poll() {
    if (Finished.load(std::memory_order_acquire)) {
        Thread.join();
        Timer.stop();
        Tidy();
        if (Result == TPictureResult::SinkFailed || Result == TPictureResult::BadSize ||
            Result == TPictureResult::NoThreads || Result == TPictureResult::Refused) {
            const TMessage m{.Text = Error.empty() ? FailText : QString::fromStdString(Error),
                             .Caption = FailCaption, .Buttons = TButtons::Ok,
                             .Icon = TIcon::Exclamation};
            Prompts().Ask(parentWidget(), m);
        }
        emit Ended(Result, Out);
        hide();
        deleteLater();
        return;
    }
    if (!Counting()) return;
    if (!ClockStarted) {
        Clock.start();
        ClockStarted = true;
    }
    const double elapsed = Clock.elapsed() / 1000.0;
    Elapsed->setText("Elapsed: " + ClockText(elapsed));
    ShowProgress(elapsed);
}
