#include "ui/PictureProgress.h"

#include "core/output/PngSink.h"

#include <QLabel>
#include <QPushButton>

TPictureProgress::TPictureProgress(QWidget* parent, TSharedState& shared, TPictureView view,
                                   TPictureSize size, QString path)
    : TJobProgress(parent, "PictureProgress", "Making Picture", path,
                   QString("%1 x %2 pixels into %3").arg(size.Width).arg(size.Height).arg(path),
                   "PictureRows", "Save Picture Failed", "The picture could not be made."),
      Shared(shared), Size(size) {
    Rows = Count;
    Start([this, view = std::move(view), file = Out.toStdString()](std::string& error) {
        return MakePictureFile(view, Size, Shared, file, Control, error);
    });
}

TPictureProgress::~TPictureProgress() { StopAndJoin(); }

void TPictureProgress::ShowProgress(double elapsed) {
    if (const int percent = Control.PreparingPercent.load(); percent >= 0) {
        Rows->setText(QString("Preparing the deep view: %1 %2 %")
                          .arg(Control.PreparingStage.load() == 0 ? "reference" : "table")
                          .arg(percent));
        Left->setText("Time left: not known yet");
        return;
    }
    const int done = Control.RowsDone.load();
    const int rows = Size.Rows();
    if (CancelButton->isEnabled())
        Rows->setText(QString("Rows done: %1 of %2 (%3%)").arg(done).arg(rows).arg(100 * done / rows));
    Left->setText(done > 0 ? "Time left: " + ClockText(elapsed / done * (rows - done))
                           : QString("Time left: not known yet"));
}
