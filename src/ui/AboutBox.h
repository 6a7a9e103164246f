#pragma once
// The about box, and what both boxes share: the program's pictures and the scaling of
// their 144-dpi layouts to the screen.
#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QPixmap>

class QLabel;
class QFrame;
class QPushButton;
class QScreen;

// The program icon in every size we ship (16 to 256 pixels).
QIcon ZolvaIcon();
// The about box's picture of a detail of the Mandelbrot set.
QPixmap AboutPicture();

// Screen pixels per design unit for the boxes laid out at 144 pixels per inch.
double DialogScale(const QScreen* screen);

// Labels keep the rectangle they were laid out in and grow from it, by their alignment,
// when a text does not fit (fallback fonts are not always as narrow as the designed ones).
void SetLabelRect(QLabel* label, const QRect& rect);
void SetLabelText(QLabel* label, const QString& text);

// A font of the family the boxes were laid out for, by its metric-compatible stand-in:
// Liberation Serif for "Times New Roman", Liberation Sans for "Arial" (same widths).
QFont BoxFont(const char* designFamily);

// The green check mark of the OK buttons.
QIcon CheckGlyph(int size);

class TAboutBox : public QDialog {
    Q_OBJECT
  public:
    // Created hidden at start-up; the frame shows it with exec().
    TAboutBox(QWidget* parent, bool paletteDevice);

    // Sets the label texts; runs each time the box becomes active.
    void FormActivate();

    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
    QLabel* PalType = nullptr;
    QPushButton* OKButton = nullptr;

  protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;

  private:
    int S(int designUnits) const;
    const bool PaletteDevice;
    double Scale = 1.0;
    QFrame* Panel1 = nullptr;
    QLabel* ProgramIcon = nullptr;
};
