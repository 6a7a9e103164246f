#pragma once
// The information box of one image window: its facts, and its Depth, Scale and ColorCount
// to set. Modeless, owned by the window (destroyed with it).
#include <QDialog>
#include <QWidget>

#include <cstdint>

struct TDocument;
struct TSharedState;
class QFrame;
class QLabel;
class QPushButton;
class QScrollBar;
class QToolButton;

// An up-down control: two arrow buttons over a position in a range, no wrap-around.
// Click is raised after a click that changed the position, never by SetPosition.
class TUpDown : public QWidget {
    Q_OBJECT
  public:
    explicit TUpDown(QWidget* parent);
    void SetRange(int minimum, int maximum);
    void SetPosition(int position); // clamped into the range
    int Position() const { return Pos; }
    QToolButton* UpButton = nullptr;
    QToolButton* DownButton = nullptr;

  signals:
    void Click();

  protected:
    void resizeEvent(QResizeEvent* e) override;

  private:
    void Step(int delta);
    int Min = 1;
    int Max = 6;
    int Pos = 1;
};

class TInfoBox : public QDialog {
    Q_OBJECT
  public:
    // Shows itself at once, centred on the screen; owner is the image window's widget.
    TInfoBox(QWidget* owner, TDocument& doc, TSharedState& shared);

    // Fills every label and control from the window; runs at each activation.
    void FormActivate();
    void ScrollBar1Change();
    void ScrollBar2Change();
    void UpDown1Click();
    void Button1Click();

    // The components, by their designer names.
    QFrame* Shape1 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* FileLab = nullptr;
    QLabel* WStyle = nullptr;
    QLabel* Picsize = nullptr;
    QLabel* Retsize = nullptr;
    QLabel* ELTime = nullptr;
    QLabel* Revlab = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* xPosition = nullptr;
    QLabel* yPosition = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* wdth = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QLabel* Label4 = nullptr;
    QScrollBar* ScrollBar1 = nullptr;
    QLabel* Depth = nullptr;
    QLabel* Label6 = nullptr;
    QScrollBar* ScrollBar2 = nullptr;
    QLabel* Colors = nullptr;
    TUpDown* UpDown1 = nullptr;
    QLabel* LabScale = nullptr;
    QLabel* Label5 = nullptr;

  protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    // A press, wheel or key on a control refreshes the box before the control acts.
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    int S(int designUnits) const;
    QLabel* MakeLabel(const char* name, int left, int top, int width, int height);
    QFrame* MakeBevel(const char* name, int left, int top, int width, int height, bool raised);
    // Range, small step and position of ScrollBar1 for the window's Scale; a Depth outside
    // the range is clamped into it and stored in the window.
    void SetDepthRange();

    TDocument& Doc;
    TSharedState& Shared;
    double Scale = 1.0;
};
