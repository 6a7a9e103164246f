// The information box and the about box, driven through their widgets.
#include "core/model/DeepView.h"
#include "core/model/Document.h"
#include "core/model/SharedState.h"
#include "ui/AboutBox.h"
#include "ui/InfoBox.h"
#include "ui/PictureDialog.h"

#include "Accelerators.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// A new Main Set window as it stands after its first computation.
void MakeMainSet(TDocument& doc) {
    SetNewDocumentDefaults(doc.Rec);
    doc.Rec.ImageWidth = 400;
    doc.Rec.ImageHeight = 300;
    doc.Rec.StartTime = 3600;
    doc.Rec.EndTime = 3600;
}

void Activate(QWidget* w) {
    QEvent e(QEvent::WindowActivate);
    QApplication::sendEvent(w, &e);
}

QRect SubControlRect(QScrollBar* bar, QStyle::SubControl part) {
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.subControls = QStyle::SC_All;
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, part, bar);
}

QRect SliderRect(QScrollBar* bar) { return SubControlRect(bar, QStyle::SC_ScrollBarSlider); }

QPoint SubControlCentre(QScrollBar* bar, QStyle::SubControl part) {
    return SubControlRect(bar, part).center();
}

int32_t DocDepth(const TDocument& doc) {
    return doc.Rec.Depth;
}
int32_t DocScale(const TDocument& doc) {
    return doc.Rec.Scale;
}

} // namespace

class TDialogsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TDocument> Doc;
    std::unique_ptr<TSharedState> Shared;
    std::unique_ptr<QWidget> Owner;

    TInfoBox* NewBox() { return new TInfoBox(Owner.get(), *Doc, *Shared); }

  private slots:
    void init() {
        Doc = std::make_unique<TDocument>();
        Shared = std::make_unique<TSharedState>();
        Owner = std::make_unique<QWidget>();
        MakeMainSet(*Doc);
    }
    void cleanup() { Owner.reset(); }

    void MainSetShowsItsFacts() {
        TInfoBox* box = NewBox();
        QVERIFY(box->isVisible());
        QVERIFY(!box->isModal());
        QCOMPARE(box->windowTitle(), QString("Information Box"));
        QVERIFY(box->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(!(box->windowFlags() & Qt::WindowMinMaxButtonsHint));

        QCOMPARE(box->Depth->text(), QString("200"));
        QCOMPARE(box->ScrollBar1->minimum(), 1);
        QCOMPARE(box->ScrollBar1->maximum(), 1023);
        QCOMPARE(box->ScrollBar1->value(), 200);
        QCOMPARE(box->ScrollBar1->singleStep(), 1);
        QCOMPARE(box->ScrollBar1->pageStep(), 20);
        QCOMPARE(box->Colors->text(), QString("40"));
        QCOMPARE(box->ScrollBar2->minimum(), 1);
        QCOMPARE(box->ScrollBar2->maximum(), 230);
        QCOMPARE(box->ScrollBar2->pageStep(), 16);
        QCOMPARE(box->LabScale->text(), QString("1"));
        QCOMPARE(box->UpDown1->Position(), 1);
        QCOMPARE(box->Label3->text(), QString("Main Set -Info"));
        QCOMPARE(box->Retsize->text(), QString("Reticle Inactive"));
        QCOMPARE(box->Picsize->text(), QString("Image: 400 x 300 pixels"));
        QCOMPARE(box->ELTime->text(), QString("Creation Time = 0 Secs"));
        QCOMPARE(box->Revlab->text(), QString("Zolva32 Rev 4.09"));
        QCOMPARE(box->xPosition->text(), QString("x = -2.3"));
        QCOMPARE(box->yPosition->text(), QString("y = -1.5"));
        QCOMPARE(box->wdth->text(), QString("4"));
        QCOMPARE(box->WStyle->text(), QString("Normal"));
        QCOMPARE(box->FileLab->text(), QString("    "));
        QCOMPARE(box->Picsize->toolTip(), QString("Width X Height in Pixels"));
        QCOMPARE(box->ScrollBar1->toolTip(), QString("Set Search Depth"));
        // Showing the box changes nothing in the window.
        QCOMPARE(DocDepth(*Doc), 200);
        QCOMPARE(Doc->Rec.ColorCount, int16_t{40});
        QCOMPARE(DocScale(*Doc), 1);
        QVERIFY(!Shared->Modified);

        // No text is cut at this screen's scale.
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text().isEmpty()) continue;
            const QFontMetrics fm(label->font());
            QVERIFY2(fm.horizontalAdvance(label->text()) <= label->width(),
                     qPrintable(label->objectName() + ": " + label->text()));
            QVERIFY2(fm.height() <= label->height(), qPrintable(label->objectName()));
            QVERIFY2(box->rect().contains(label->geometry()), qPrintable(label->objectName()));
        }
    }

    void LabelsFollowTheWindowAtActivation() {
        TInfoBox* box = NewBox();
        Shared->Modified = true;
        Doc->Rec.ReticleOn = 1;
        Doc->Rec.ReticleHalfWidth = 100.0L;
        Doc->Rec.ReticleHalfHeight = 50.0L;
        Doc->Rec.EndTime = 3642;
        Doc->Rec.WinState = 2;
        Doc->Rec.OriginRe = 0.0L;
        Doc->Rec.OriginIm = -0.75L;
        Doc->Rec.AxisURe = 3.0L;
        Doc->Rec.AxisUIm = -4.0L;
        QCOMPARE(box->Retsize->text(), QString("Reticle Inactive")); // only at activation
        Activate(box);
        QCOMPARE(box->FileLab->text(), QString(" Modified"));
        QCOMPARE(box->Retsize->text(), QString("Reticle: 200 x 100 pixels"));
        QCOMPARE(box->ELTime->text(), QString("Creation Time = 42 Secs"));
        QCOMPARE(box->WStyle->text(), QString("Maximized"));
        QCOMPARE(box->xPosition->text(), QString("x = "));
        QCOMPARE(box->yPosition->text(), QString("y = -.75"));
        QCOMPARE(box->wdth->text(), QString("5"));

        Doc->Rec.ReticleHalfWidth = 100.25L; // doubled 200.5 and 101.5: halves to even
        Doc->Rec.ReticleHalfHeight = 50.75L;
        Shared->CurrentFile = "/home/ann/fractals/deep.mnd";
        Shared->DocFileSize = 50000;
        Shared->Modified = false;
        Activate(box);
        QCOMPARE(box->Retsize->text(), QString("Reticle: 200 x 102 pixels"));
        QCOMPARE(box->FileLab->text(), QString("File : deep.mnd = 48 KB    "));
    }

    void ScaleSetsTheDepthRange() {
        TInfoBox* box = NewBox();
        QTest::mouseClick(box->UpDown1->UpButton, Qt::LeftButton);
        QCOMPARE(DocScale(*Doc), 2);
        QCOMPARE(box->LabScale->text(), QString("2"));
        QCOMPARE(box->ScrollBar1->minimum(), 2);
        QCOMPARE(box->ScrollBar1->maximum(), 2046);
        QCOMPARE(box->ScrollBar1->singleStep(), 2);
        QCOMPARE(DocDepth(*Doc), 200);

        box->ScrollBar1->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(DocDepth(*Doc), 202);
        box->ScrollBar1->setValue(2000);
        QCOMPARE(DocDepth(*Doc), 2000);
        QTest::mouseClick(box->UpDown1->DownButton, Qt::LeftButton);
        QCOMPARE(DocScale(*Doc), 1);
        QCOMPARE(box->ScrollBar1->maximum(), 1023);
        QCOMPARE(DocDepth(*Doc), 1023);
        QCOMPARE(box->Depth->text(), QString("1023"));

        // No wrap-around at either end.
        QTest::mouseClick(box->UpDown1->DownButton, Qt::LeftButton);
        QCOMPARE(DocScale(*Doc), 1);
        for (int i = 0; i < 7; ++i)
            QTest::mouseClick(box->UpDown1->UpButton, Qt::LeftButton);
        QCOMPARE(DocScale(*Doc), 6);
        QCOMPARE(box->ScrollBar1->minimum(), 32);
        QCOMPARE(box->ScrollBar1->maximum(), 32736);
        QCOMPARE(DocDepth(*Doc), 1023);
        QVERIFY(!Shared->Modified);
    }

    void ActivationClampsOnlyTheWindowsOwnDepth() {
        // A Scale 6 window at its deepest: the first activation keeps its Depth.
        Doc->Rec.Scale = 6;
        Doc->Rec.Depth = 32736;
        TInfoBox* box = NewBox();
        QCOMPARE(box->ScrollBar1->value(), 32736);
        QCOMPARE(DocDepth(*Doc), 32736);

        // Changed elsewhere (another box of the same window) while this one was inactive:
        // the old position of this box must not leak into the window.
        Doc->Rec.Scale = 1;
        Doc->Rec.Depth = 1000;
        Activate(box);
        QCOMPARE(DocDepth(*Doc), 1000);
        QCOMPARE(box->Depth->text(), QString("1000"));
        QCOMPARE(box->ScrollBar1->maximum(), 1023);

        // Out of range from a file: clamped and stored.
        Doc->Rec.Depth = 5000;
        Activate(box);
        QCOMPARE(DocDepth(*Doc), 1023);
        Doc->Rec.Depth = 0;
        Activate(box);
        QCOMPARE(DocDepth(*Doc), 1);
        QCOMPARE(box->Depth->text(), QString("1"));
    }

    void DraggingTheScrollBarsSetsTheWindow() {
        TInfoBox* box = NewBox();
        QScrollBar* bar = box->ScrollBar1;
        const QRect handle = SliderRect(bar);
        QVERIFY(handle.isValid());
        QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, handle.center());
        QTest::mouseMove(bar, handle.center() + QPoint(0, bar->height() / 4));
        QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier,
                            handle.center() + QPoint(0, bar->height() / 4));
        QVERIFY(DocDepth(*Doc) > 200); // down is deeper: the top is the minimum
        QCOMPARE(box->Depth->text(), QString::number(DocDepth(*Doc)));
        QCOMPARE(bar->value(), DocDepth(*Doc));

        box->ScrollBar2->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCOMPARE(Doc->Rec.ColorCount, int16_t{56});
        QCOMPARE(box->Colors->text(), QString("56"));
        QVERIFY(!Shared->Modified);
    }

    void ScrollBarKeepsItsPromises() {
        // What the box relies on: every move of the position raises the change, by the user,
        // by an assignment or by a range that moves it; an assignment to the same raises nothing.
        QScrollBar bar(Qt::Vertical);
        bar.setRange(1, 230);
        bar.setValue(40);
        QSignalSpy spy(&bar, &QScrollBar::valueChanged);
        bar.setValue(40);
        QCOMPARE(spy.count(), 0);
        bar.setMaximum(30);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.takeFirst().at(0).toInt(), 30);
        bar.setMinimum(35);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.takeFirst().at(0).toInt(), 35);
        bar.setValue(500);
        QCOMPARE(bar.value(), 35);
        QCOMPARE(spy.count(), 0); // already at the bound

        // A colour count out of range (a record made elsewhere) is clamped and stored.
        Doc->Rec.ColorCount = 500;
        TInfoBox* box = NewBox();
        QCOMPARE(Doc->Rec.ColorCount, int16_t{230});
        QCOMPARE(box->Colors->text(), QString("230"));
    }

    void AClickOnAnOldBoxActsOnFreshValues() {
        // Box A opens, box B changes the window, then A is clicked without being activated
        // first (no window manager): the click acts on the window's values, not A's old ones.
        struct TCase {
            const char* name;
            std::function<void(TInfoBox&)> changeElsewhere;
            std::function<void(TInfoBox&)> click;
            std::function<int(const TDocument&)> value;
            int expected;
        };
        auto arrow = [](QScrollBar* TInfoBox::*bar) {
            return [bar](TInfoBox& box) {
                QTest::mouseClick(box.*bar, Qt::LeftButton, {},
                                  SubControlCentre(box.*bar, QStyle::SC_ScrollBarSubLine));
            };
        };
        const TCase cases[] = {
            {"depth arrow", [](TInfoBox& b) { b.ScrollBar1->setValue(500); },
             arrow(&TInfoBox::ScrollBar1), DocDepth, 499},
            {"colours arrow", [](TInfoBox& b) { b.ScrollBar2->setValue(100); },
             arrow(&TInfoBox::ScrollBar2), [](const TDocument& d) { return int(d.Rec.ColorCount); },
             99},
            {"scale up",
             [](TInfoBox& b) {
                 QTest::mouseClick(b.UpDown1->UpButton, Qt::LeftButton);
                 QTest::mouseClick(b.UpDown1->UpButton, Qt::LeftButton);
             },
             [](TInfoBox& b) { QTest::mouseClick(b.UpDown1->UpButton, Qt::LeftButton); },
             DocScale, 4},
        };
        for (const TCase& c : cases) {
            init();
            Doc->Rec.Depth = 1023;
            TInfoBox* old = NewBox();
            TInfoBox* other = NewBox();
            c.changeElsewhere(*other);
            c.click(*old);
            QVERIFY2(c.value(*Doc) == c.expected,
                     qPrintable(QString("%1: %2").arg(c.name).arg(c.value(*Doc))));
            cleanup();
        }
    }

    void DeepPositionStaysInThePositionPanel() {
        // A deep window's origin with every digit of its exact value, far wider than the
        // panel: its labels keep to the panel, the tool tip and the text keep every digit.
        Doc->Rec.OriginRe = -0.123456789012345678L;
        Doc->Rec.OriginIm = -1.123456789012345678L;
        Doc->Rec.AxisURe = 1e-300L;
        Doc->Deep = DeepViewOfRecord(Doc->Rec, 3400);
        TInfoBox* box = NewBox();
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        const QFrame* panel = box->findChild<QFrame*>("Bevel1");
        QVERIFY(panel);
        for (QLabel* label : {box->xPosition, box->yPosition, box->wdth}) {
            const QString name = label->objectName();
            QVERIFY2(panel->geometry().contains(label->geometry()), qPrintable(name));
            QVERIFY2(!label->geometry().intersects(box->ScrollBar1->geometry()), qPrintable(name));
            QVERIFY2(!label->geometry().intersects(box->Depth->geometry()), qPrintable(name));
            QVERIFY2(label->textInteractionFlags() & Qt::TextSelectableByMouse, qPrintable(name));
            QString tip = label->toolTip();
            tip.remove(QLatin1Char('\n'));
            const QString full = label->property("fullText").toString();
            QCOMPARE(tip, full);
            // Elided within its place; its Copy gives every digit.
            const QFontMetrics fm(label->font());
            QVERIFY2(fm.horizontalAdvance(label->text()) <= label->width(), qPrintable(name));
            if (name != "wdth") {
                QVERIFY(label->text().endsWith(QChar(0x2026)));
                QVERIFY(fm.horizontalAdvance(full) > 2 * panel->width());
            }
            QCOMPARE(label->actions().size(), 1);
            label->actions().first()->trigger();
            QCOMPARE(QGuiApplication::clipboard()->text(), full);
        }
        QVERIFY(box->xPosition->text().startsWith("x = -0.12345678901234567"));
        QVERIFY(box->yPosition->text().startsWith("y = -1.12345678901234567"));
    }

    void NoLabelLeavesItsFrame() {
        // A picture of each box with its longest texts: every pixel a label paints lies in
        // the rectangle it was laid out in. The designed fonts are there by their stand-ins.
        Doc->Rec.Title.Set("#12  @1.5E");
        Doc->Rec.OriginRe = -0.123456789012345678L;
        Doc->Rec.OriginIm = -1.123456789012345678L;
        Doc->Rec.AxisURe = 1.123456789012345678L;
        Doc->Rec.AxisUIm = 0.0L;
        Shared->CurrentFile = "/home/user/zolva.mnd";
        Shared->DocFileSize = 1234567;
        Shared->Modified.store(true);
        TInfoBox* box = NewBox();
        QCOMPARE(box->Label3->text(), QString("#12  @1.5E -Info"));
        QVERIFY(box->xPosition->text().endsWith("123456789012345678"));
        QCOMPARE(QFontInfo(box->Label3->font()).family(), QString("Liberation Serif"));
        QCOMPARE(QFontInfo(box->xPosition->font()).family(), QString("Liberation Sans"));
        TAboutBox about(nullptr, false);
        about.FormActivate();
        QCOMPARE(QFontInfo(about.ProductName->font()).family(), QString("Liberation Serif"));
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        for (QWidget* dialog : {static_cast<QWidget*>(box), static_cast<QWidget*>(&about)}) {
            for (QLabel* label : dialog->findChildren<QLabel*>()) {
                const QRect design = label->property("designRect").toRect();
                if (!design.isValid() || label->text().isEmpty()) continue; // sized by its text
                const QRect frame(label->parentWidget()->mapTo(dialog, design.topLeft()),
                                  design.size());
                const QImage with = dialog->grab().toImage();
                label->hide();
                const QImage without = dialog->grab().toImage();
                label->show();
                QCOMPARE(with.size(), without.size());
                const qreal dpr = with.devicePixelRatio();
                int outside = 0;
                for (int y = 0; y < with.height(); ++y)
                    for (int x = 0; x < with.width(); ++x)
                        if (with.pixel(x, y) != without.pixel(x, y) &&
                            !frame.contains(QPoint(int(x / dpr), int(y / dpr))))
                            ++outside;
                QVERIFY2(outside == 0, qPrintable(QString("%1 \"%2\": %3 pixels outside")
                                                      .arg(label->objectName(), label->text())
                                                      .arg(outside)));
            }
        }
    }

    void OkAndCloseHideTheBox() {
        QPointer<TInfoBox> box = NewBox();
        QTest::mouseClick(box->BitBtn1, Qt::LeftButton);
        QVERIFY(!box->isVisible());
        QVERIFY(box); // hidden, not destroyed
        QCOMPARE(box->BitBtn1->text(), QString("OK"));

        QPointer<TInfoBox> second = NewBox();
        QVERIFY(second->isVisible());
        second->close();
        QVERIFY(!second->isVisible());
        QVERIFY(second);
        Owner.reset(); // the window goes, and its boxes with it
        QVERIFY(!box);
        QVERIFY(!second);
    }

    void AboutBoxNamesThePalette() {
        for (bool palette : {true, false}) {
            TAboutBox about(nullptr, palette);
            QVERIFY(!about.isVisible());
            QVERIFY(!(about.windowFlags() & Qt::WindowCloseButtonHint));
            QCOMPARE(about.windowTitle(), QString("About"));
            const QString expected =
                palette ? QString("Logical Palette    ") : QString("Physical Palette     ");
            for (int round = 0; round < 2; ++round) {
                QString seen, product, version;
                bool okFocused = false;
                QTimer::singleShot(0, &about, [&] {
                    seen = about.PalType->text();
                    product = about.ProductName->text();
                    version = about.Version->text();
                    okFocused = about.focusWidget() == about.OKButton;
                    QTest::mouseClick(about.OKButton, Qt::LeftButton);
                });
                QCOMPARE(about.exec(), int(QDialog::Accepted));
                QCOMPARE(seen, expected);
                QCOMPARE(product, QString("Zolva"));
                QCOMPARE(version, QString("Zolva32 Rev 4.09"));
                QVERIFY(okFocused);
                QVERIFY(!about.isVisible());
            }
        }
    }

    // Alt and a letter reaches one control of Save Picture, never two.
    void SavePictureAcceleratorsAreOneEach() {
        TPictureDialog dialog(nullptr, 400, 300, [](const TPictureSize&) { return TPictureEstimate{}; },
                              [](const QString&) { return QString(); }, "picture.png");
        const QMap<QChar, QStringList> owners = AcceleratorOwners(dialog);
        for (auto it = owners.begin(); it != owners.end(); ++it)
            QVERIFY2(it.value().size() == 1, qPrintable(it.value().join(" / ")));
        QVERIFY(owners.contains('s'));  // Save keeps its own
        // The smoothing choice is still reached from its label.
        bool reached = false;
        for (auto* l : dialog.findChildren<QLabel*>())
            reached |= qobject_cast<QComboBox*>(l->buddy()) != nullptr;
        QVERIFY(reached);
    }

    void PicturesAreBuiltIn() {
        const QIcon icon = ZolvaIcon();
        QVERIFY(!icon.isNull());
        const QList<QSize> sizes = icon.availableSizes();
        for (int s : {16, 32, 48, 64, 128, 256})
            QVERIFY2(sizes.contains(QSize(s, s)), qPrintable(QString::number(s)));
        QCOMPARE(AboutPicture().size(), QSize(337, 343));
    }
};

QTEST_MAIN(TDialogsTest)
#include "dialogs_test.moc"
