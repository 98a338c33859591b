// The Linux window on Qt's offscreen platform: real drop events carrying file
// URLs, and the real message boxes read and answered as a user would.
#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QToolTip>
#include <QTranslator>
#include <QUrl>
#include <QtTest>
#include <functional>
#include <optional>
#include <set>

#include "batch/Batch.h"
#include "system/Paths.h"
#include "TestSupport.h"
#include "Unit1.h"

namespace {

struct SeenBox {
  QString Caption;
  QString Text;
  QMessageBox::Icon Icon;
  int Buttons;
  bool WindowBlocked;
  QPoint Centre;
  QString CheckText;  // the box's check box, if it has one
  QString Details;
};

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  int Paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

const QString kNotTim = QStringLiteral("NOT TIM FILE!");

}  // namespace

class Form1Test : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TForm1> Form;
  std::unique_ptr<TempFolder> Folder;
  const Bytes Tim = MakeTim(SamplePalette(16), 200);
  const Bytes SmallTim = MakeTim(SamplePalette(16), 4);

  using OnBox = std::function<void(int, QMessageBox*)>;

  // Drops the files as a file manager does and answers every box that
  // follows, alternately with Esc, Enter and a click; returns what was seen.
  // On a real X display the drop comes from another program through the X
  // server's drag-and-drop protocol.
  std::vector<SeenBox> Drop(const QStringList& paths, const OnBox& onBox = {},
                            const std::function<void()>& onTick = {}) {
    if (!XdndDrop().isEmpty()) return Watching(onBox, onTick, [&] { return DropThroughX(paths); });
    QByteArray uriList;
    for (const QString& path : paths) uriList += QUrl::fromLocalFile(path).toEncoded() + "\r\n";
    return DropUriList(uriList, onBox, onTick);
  }

  // The same from the drop's raw URI list. `onBox` runs with each box's
  // number before it is answered; `onTick` every few milliseconds while the
  // drop is under way.
  std::vector<SeenBox> DropUriList(const QByteArray& uriList, const OnBox& onBox = {},
                                   const std::function<void()>& onTick = {}) {
    return Watching(onBox, onTick, [&] {
      QMimeData data;
      data.setData(QStringLiteral("text/uri-list"), uriList);
      const QPointF at(100, 60);
      QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(Form.get(), &enter);
      if (!enter.isAccepted()) return false;
      QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(Form.get(), &drop);
      // The drop is taken at once; no box comes inside the drop event itself.
      if (!drop.isAccepted()) qWarning("drop not accepted");
      return true;
    });
  }

  // The program that drops files through the X server (tests/qt/XdndDrop.cpp),
  // where the window is on a real X display and the build names it.
  static QString XdndDrop() {
    return QGuiApplication::platformName() == QLatin1String("xcb") ? qEnvironmentVariable("QUORVEL_XDND_DROP")
                                                                   : QString();
  }

  // Where a point of the window is on the X screen, in its pixels.
  QPoint OnScreen(QWidget* widget, QPoint at) const {
    return widget->mapToGlobal(at) * widget->window()->windowHandle()->devicePixelRatio();
  }

  // Starts xdnd-drop on the files, dropping them at the middle of the window
  // (or at the point `where` of it).
  std::unique_ptr<QProcess> StartXdndDrop(const QStringList& paths, std::optional<QPoint> where = {}) {
    Form->raise();
    Form->activateWindow();
    // Where the window manager has put it, on top.
    if (!QTest::qWaitForWindowExposed(Form.get())) qWarning("the window is not shown");
    QElapsedTimer clock;
    clock.start();
    while (Form->frameGeometry().size() == Form->size() && clock.elapsed() < 5000) QTest::qWait(5);
    const QPoint at = OnScreen(Form.get(), where.value_or(Form->rect().center()));
    auto helper = std::make_unique<QProcess>();
    helper->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper->start(XdndDrop(), QStringList{QString::number(at.x()), QString::number(at.y())} + paths);
    return helper;
  }

  // The window's answer to a drop through the X server: "accepted" and how
  // many milliseconds it took, or "refused". The event loop runs meanwhile.
  static QString XdndAnswer(QProcess& helper) {
    QElapsedTimer clock;
    clock.start();
    while (helper.state() != QProcess::NotRunning && clock.elapsed() < 30000) QTest::qWait(2);
    return QString::fromUtf8(helper.readAllStandardOutput()).trimmed();
  }

  bool DropThroughX(const QStringList& paths) {
    const auto helper = StartXdndDrop(paths);
    XdndUnderWay = helper.get();
    LastXdndAnswer.clear();
    const QString answer = XdndAnswerOfTheDrop();
    XdndUnderWay = nullptr;
    if (!answer.startsWith(QStringLiteral("accepted "))) {
      qWarning("the drop through the X server was not taken: %s", qPrintable(answer));
      return false;
    }
    return true;
  }

  // The window's answer to the drop under way through the X server, once it
  // has given it (a box of the drop may be up meanwhile).
  QString XdndAnswerOfTheDrop() {
    if (XdndUnderWay && LastXdndAnswer.isEmpty()) {
      const QString answer = XdndAnswer(*XdndUnderWay);
      if (LastXdndAnswer.isEmpty()) LastXdndAnswer = answer;  // else read by a box's turn meanwhile
    }
    return LastXdndAnswer;
  }

  QProcess* XdndUnderWay = nullptr;
  bool AnswerQuestionsYes = true;
  QString LastXdndAnswer;

  // Clicks the close button of the window's frame, as the window manager
  // draws it, with the X server's pointer; true once the window is closed.
  bool CloseByTitleBar() {
    const QRect frame = Form->frameGeometry();
    const int title = Form->geometry().top() - frame.top();
    const qreal ratio = Form->windowHandle()->devicePixelRatio();
    const QPoint button = QPoint(frame.right() - title / 2, frame.top() + title / 2) * ratio;
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QString::number(button.x()), QString::number(button.y()),
                       QStringLiteral("click"), QStringLiteral("1")});
    QElapsedTimer clock;
    clock.start();
    while (Form->isVisible() && clock.elapsed() < 5000) QTest::qWait(5);
    return !Form->isVisible();
  }

  // Runs `start`, which begins a drop, and answers the boxes until the drop is done.
  std::vector<SeenBox> Watching(const OnBox& onBox, const std::function<void()>& onTick,
                                const std::function<bool()>& start) {
    std::vector<SeenBox> seen;
    QTimer watcher;
    QMessageBox* settling = nullptr;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      if (onTick) onTick();
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      // Read a box on the tick after it first shows, once it has settled.
      if (box != settling) {
        settling = box;
        return;
      }
      settling = nullptr;
      seen.push_back({box->windowTitle(), box->text(), box->icon(), static_cast<int>(box->buttons().size()),
                      !Form->isEnabled() || QApplication::activeModalWidget() != Form.get(),
                      box->frameGeometry().center(), box->checkBox() ? box->checkBox()->text() : QString(),
                      box->detailedText()});
      if (onBox) onBox(static_cast<int>(seen.size()), box);
      // A question's box is answered by its default (Enter) or by Esc, as
      // the test chooses.
      if (box->buttons().size() == 2 && box->icon() == QMessageBox::Question) {
        QTest::keyClick(box, AnswerQuestionsYes ? Qt::Key_Return : Qt::Key_Escape);
        return;
      }
      switch (seen.size() % 3) {
        case 1:
          QTest::keyClick(box, Qt::Key_Escape);
          break;
        case 2:
          QTest::keyClick(box, Qt::Key_Return);
          break;
        default:
          box->buttons().front()->click();
          break;
      }
    });
    watcher.start(5);
    QSignalSpy done(Form.get(), &TForm1::DropDone);
    if (!start()) return seen;
    // (Through the X server, the drop goes on while the other program waits
    // for the window's answer.)
    if (XdndDrop().isEmpty() && (done.count() != 0 || !seen.empty())) qWarning("drop handled inside the drop event");
    if (done.count() == 0 && !done.wait(120000)) qWarning("the drop did not end");
    return seen;
  }

  // `count` TIM files in the folder `name`, in the order a walk takes them,
  // with a file that is not to be walked beside them.
  std::vector<std::string> MakeGame(const char* name, int count) {
    std::filesystem::create_directory(FsPath(Folder->Path(name)));
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
      char file[32];
      std::snprintf(file, sizeof file, "/F%04d.TIM", i);
      files.push_back(Folder->Path(name) + file);
      WriteBytes(files.back(), SmallTim);
    }
    WriteBytes(Folder->Path(name) + "/readme.txt", Bytes{'h', 'i'});
    return files;
  }

  static QStringList TextsOf(const std::vector<SeenBox>& boxes) {
    QStringList texts;
    for (const SeenBox& box : boxes) texts << box.Text;
    return texts;
  }

  QString PathOf(const char* name) const { return QString::fromStdString(Folder->Path(name)); }

  // Every control inside the window, every caption whole in the face drawn,
  // the label's text (every line of it) inside the label.
  static void ExpectEveryControlInside(TForm1& form, const QString& where) {
    for (QWidget* control :
         std::initializer_list<QWidget*>{form.CheckBox1, form.CheckBox2, form.Label1, form.CheckBox3}) {
      const QString name =
          control->objectName().isEmpty() ? QString(control->metaObject()->className()) : control->objectName();
      QVERIFY2(form.rect().contains(control->geometry()),
               qPrintable(QStringLiteral("%1: %2 at %3,%4 %5x%6 outside the window's %7x%8")
                              .arg(where, name)
                              .arg(control->x())
                              .arg(control->y())
                              .arg(control->width())
                              .arg(control->height())
                              .arg(form.width())
                              .arg(form.height())));
      int needed = 0;
      int lines = 0;
      QString text;
      if (auto* box = qobject_cast<QCheckBox*>(control)) {
        QStyleOptionButton option;
        option.initFrom(box);
        needed = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, box) +
                 box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, box);
        text = box->text();
      } else {
        text = form.Label1->text();
      }
      int widest = 0;
      for (const QString& line : text.split('\n')) {
        widest = std::max(widest, control->fontMetrics().horizontalAdvance(line));
        ++lines;
      }
      QVERIFY2(control->width() >= needed + widest, qPrintable(QStringLiteral("%1: \"%2\" needs %3 pixels, has %4")
                                                                   .arg(where, text)
                                                                   .arg(needed + widest)
                                                                   .arg(control->width())));
      if (control == form.Label1) {
        QVERIFY2(control->height() >= lines * control->fontMetrics().height() - control->fontMetrics().leading(),
                 qPrintable(QStringLiteral("%1: \"%2\" is %3 pixels high").arg(where, text).arg(control->height())));
      }
    }
  }

 private slots:
  void init() {
    Folder = std::make_unique<TempFolder>();
    Form = std::make_unique<TForm1>();
    Form->show();
  }

  void cleanup() {
    Form.reset();
    Folder.reset();
  }

  void oneValidFileIsRewrittenThenComplete() {
    WriteBytes(Folder->Path("FACE.TIM"), Tim);

    const auto boxes = Drop({PathOf("FACE.TIM")});

    QCOMPARE(boxes.size(), 1u);
    QCOMPARE(boxes[0].Text, QStringLiteral("COMPLETE!"));
    QCOMPARE(boxes[0].Caption,
             QString::fromStdString(ApplicationTitle(QCoreApplication::applicationFilePath().toStdString())));
    QCOMPARE(boxes[0].Icon, QMessageBox::NoIcon);
    QCOMPARE(boxes[0].Buttons, 1);
    QVERIFY(boxes[0].WindowBlocked);
    const QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
    QVERIFY2((boxes[0].Centre - screenCentre).manhattanLength() <= 8,
             qPrintable(QString("box centre %1,%2, screen centre %3,%4")
                            .arg(boxes[0].Centre.x())
                            .arg(boxes[0].Centre.y())
                            .arg(screenCentre.x())
                            .arg(screenCentre.y())));
    QVERIFY(ReadBytes(Folder->Path("FACE.TIM")) == Rewritten(Tim, 32, TRewriteOptions()));
    QCOMPARE(Folder->Names(), std::vector<std::string>{"FACE.TIM"});
  }

  // A drop of one file looks as it always has: the notice alone, the
  // error alone, "COMPLETE!" alone, and no check box.
  void aDropOfOneFileShowsThePlainBoxes() {
    WriteBytes(Folder->Path("README.TXT"), Bytes{'h', 'i'});
    const auto notice = Drop({PathOf("README.TXT")});
    QCOMPARE(TextsOf(notice), (QStringList{kNotTim, "COMPLETE!"}));
    QCOMPARE(notice[0].CheckText, QString());

    const auto error = Drop({PathOf("GONE.TIM")});
    QCOMPARE(TextsOf(error), QStringList{"No such file or directory."});
    QCOMPARE(error[0].Icon, QMessageBox::Critical);
  }

  void aTextFileGetsANoticeNamingItAndTheDropGoesOn() {
    WriteBytes(Folder->Path("README.TXT"), Bytes{'h', 'i'});
    WriteBytes(Folder->Path("FACE.TIM"), Tim);

    // Through the X server, the window has said it took the drop before the
    // first notice is answered: the program the files came from never waits
    // for the user.
    QString answerWhileTheNoticeWaits;
    const auto boxes = Drop({PathOf("README.TXT"), PathOf("FACE.TIM")}, [&](int box, QMessageBox*) {
      // Given already, or waited for with the box up.
      if (box == 1) answerWhileTheNoticeWaits = XdndAnswerOfTheDrop();
    });

    if (!XdndDrop().isEmpty())
      QVERIFY2(answerWhileTheNoticeWaits.startsWith("accepted "), qPrintable(answerWhileTheNoticeWaits));
    QCOMPARE(TextsOf(boxes),
             (QStringList{"NOT TIM FILE!\nREADME.TXT", "COMPLETE!\n\n2 files: 1 rewritten, 0 unchanged, 1 refused."}));
    QCOMPARE(boxes[0].CheckText, QStringLiteral("Show no more for this drop"));
    QCOMPARE(boxes[0].Buttons, 1);
    QCOMPARE(boxes[1].Icon, QMessageBox::NoIcon);
    QVERIFY(ReadBytes(Folder->Path("FACE.TIM")) == Rewritten(Tim, 32, TRewriteOptions()));
  }

  void aMissingFileEndsTheDropInTheErrorBox() {
    WriteBytes(Folder->Path("A.TIM"), Tim);
    WriteBytes(Folder->Path("C.TIM"), Tim);

    const auto boxes = Drop({PathOf("A.TIM"), PathOf("B.TIM"), PathOf("C.TIM")});

    QCOMPARE(boxes.size(), 1u);
    QCOMPARE(boxes[0].Icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].Text, QStringLiteral("No such file or directory.\nB.TIM\n\n"
                                           "3 files: 1 rewritten, 0 unchanged, 0 refused, 2 not done."));
    QCOMPARE(boxes[0].Buttons, 1);
    QVERIFY(ReadBytes(Folder->Path("A.TIM")) == Rewritten(Tim, 32, TRewriteOptions()));
    QVERIFY(ReadBytes(Folder->Path("C.TIM")) == Tim);
    // The window goes on taking drops with its options as they were.
    QVERIFY(Form->CheckBox1->isChecked());
    QCOMPARE(TextsOf(Drop({PathOf("C.TIM")})), QStringList{"COMPLETE!"});
  }

  // A folder is walked as quorvel-cli -r walks it: *.tim in any letter case,
  // names in byte order, links not followed; its files come in their place
  // among the rest of the drop, each named from the folder dropped.
  void aFolderIsWalkedInItsPlaceInTheDrop() {
    const Bytes text{'h', 'i'};
    std::filesystem::create_directories(FsPath(Folder->Path("GAME/sub")));
    std::filesystem::create_directories(FsPath(Folder->Path("ELSEWHERE")));
    WriteBytes(Folder->Path("FIRST.TXT"), text);
    WriteBytes(Folder->Path("GAME/b.Tim"), text);
    WriteBytes(Folder->Path("GAME/A.TIM"), text);
    WriteBytes(Folder->Path("GAME/sub/C.tim"), text);
    WriteBytes(Folder->Path("GAME/FACE.TIM"), Tim);
    WriteBytes(Folder->Path("GAME/notes.txt"), text);
    WriteBytes(Folder->Path("ELSEWHERE/D.TIM"), text);
    std::filesystem::create_directory_symlink("../ELSEWHERE", FsPath(Folder->Path("GAME/link")));
    std::filesystem::create_symlink("../ELSEWHERE/D.TIM", FsPath(Folder->Path("GAME/E.TIM")));
    WriteBytes(Folder->Path("LAST.TXT"), text);

    const auto boxes = Drop({PathOf("FIRST.TXT"), PathOf("GAME"), PathOf("LAST.TXT")});

    QCOMPARE(TextsOf(boxes),
             (QStringList{"NOT TIM FILE!\nFIRST.TXT", "NOT TIM FILE!\nGAME/A.TIM", "NOT TIM FILE!\nGAME/b.Tim",
                          "NOT TIM FILE!\nGAME/sub/C.tim", "NOT TIM FILE!\nLAST.TXT",
                          "COMPLETE!\n\n6 files: 1 rewritten, 0 unchanged, 5 refused."}));
    QVERIFY(ReadBytes(Folder->Path("GAME/FACE.TIM")) == Rewritten(Tim, 32, TRewriteOptions()));
  }

  // Refused files: each box names its file; "show no more" keeps the rest
  // for the final box, which lists them (the first twenty in the box, all
  // of them behind its details).
  void showNoMoreKeepsTheNoticesForTheFinalList() {
    const Bytes text{'h', 'i'};
    const Bytes noClut = MakeTim({}, 8, 0x2);
    QStringList dropped;
    for (int i = 0; i < 26; ++i) {
      const std::string name = QStringLiteral("R%1.TIM").arg(i, 2, 10, QLatin1Char('0')).toStdString();
      WriteBytes(Folder->Path(name), i % 2 ? noClut : text);
      dropped << PathOf(name.c_str());
    }
    WriteBytes(Folder->Path("FACE.TIM"), Tim);
    dropped << PathOf("FACE.TIM");

    // The second box's "show no more" is checked.
    const auto boxes = Drop(dropped, [](int box, QMessageBox* shown) {
      if (box == 2) shown->checkBox()->setChecked(true);
    });

    QCOMPARE(boxes.size(), 3u);
    QCOMPARE(boxes[0].Text, QStringLiteral("NOT TIM FILE!\nR00.TIM"));
    QCOMPARE(boxes[1].Text, QStringLiteral("NO CLUT!\nR01.TIM"));
    QStringList expected{"COMPLETE!", "", "27 files: 1 rewritten, 0 unchanged, 26 refused.", "", "Not shown:"};
    QStringList all;
    for (int i = 2; i < 26; ++i) {
      all << QStringLiteral("R%1.TIM: %2").arg(i, 2, 10, QLatin1Char('0')).arg(i % 2 ? "NO CLUT!" : "NOT TIM FILE!");
    }
    expected << all.mid(0, 20) << "... and 4 more.";
    QCOMPARE(boxes[2].Text.split('\n'), expected);
    QCOMPARE(boxes[2].Details.split('\n'), all);
    QVERIFY(ReadBytes(Folder->Path("FACE.TIM")) == Rewritten(Tim, 32, TRewriteOptions()));

    // The next drop shows its notices again.
    QCOMPARE(TextsOf(Drop({PathOf("R00.TIM"), PathOf("FACE.TIM")})),
             (QStringList{"NOT TIM FILE!\nR00.TIM", "COMPLETE!\n\n2 files: 0 rewritten, 1 unchanged, 1 refused."}));
  }

  // While thousands of files go through, the window repaints, answers its
  // timers and shows how far the drop has come; a second drop is refused.
  void theWindowStaysAwakeAndShowsProgress() {
    const auto files = MakeGame("GAME", 2000);
    PaintCounter paints;
    Form->Label1->installEventFilter(&paints);
    QSet<QString> labels;
    std::set<QByteArray> labelsOnScreen;  // as the X server shows them
    int namesCut = 0;                     // shown wider than the label
    int ticksDuringTheDrop = 0;
    bool secondDropRefused = false;
    const auto boxes = Drop({PathOf("GAME")}, {}, [&] {
      if (!Form->Dropping()) return;
      ++ticksDuringTheDrop;
      labels << Form->Label1->text();
      if (!XdndDrop().isEmpty()) {
        const QPoint at = Form->Label1->mapToGlobal(QPoint(0, 0));
        const QImage shot = QGuiApplication::primaryScreen()
                                ->grabWindow(0, at.x(), at.y(), Form->Label1->width(), Form->Label1->height())
                                .toImage();
        labelsOnScreen.emplace(reinterpret_cast<const char*>(shot.constBits()), shot.sizeInBytes());
      }
      const QString name = Form->Label1->text().section('\n', 1);
      if (Form->Label1->fontMetrics().horizontalAdvance(name) > Form->Label1->width()) ++namesCut;
      Form->Label1->update();
      if (!secondDropRefused) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(PathOf("GAME"))});
        QDragEnterEvent enter(QPoint(100, 60), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Form.get(), &enter);
        secondDropRefused = !enter.isAccepted();
      }
    });
    QCOMPARE(TextsOf(boxes), QStringList{"COMPLETE!\n\n2000 files: 2000 rewritten, 0 unchanged, 0 refused."});
    QVERIFY2(ticksDuringTheDrop >= 3, qPrintable(QString::number(ticksDuringTheDrop)));
    QVERIFY2(paints.Paints >= 3, qPrintable(QString::number(paints.Paints)));
    // On a real display the new progress reaches the screen while the drop goes on.
    if (!XdndDrop().isEmpty()) QVERIFY2(labelsOnScreen.size() >= 3, qPrintable(QString::number(labelsOnScreen.size())));
    QVERIFY(secondDropRefused);
    // "n / N" and the file under way, fitted to the label.
    const QRegularExpression progress(QStringLiteral("^(\\d+) / 2000\n(GAME/F\\d{4}\\.TIM)$"));
    int shown = 0;
    for (const QString& label : labels) {
      const QRegularExpressionMatch match = progress.match(label);
      if (!match.hasMatch()) continue;
      ++shown;
      QCOMPARE(match.captured(2),
               QStringLiteral("GAME/F%1.TIM").arg(match.captured(1).toInt(), 4, 10, QLatin1Char('0')));
    }
    QCOMPARE(namesCut, 0);
    QVERIFY2(shown >= 2, qPrintable(QStringList(labels.values()).join(" | ")));
    QCOMPARE(Form->Label1->text(), QStringLiteral("DROP ME!"));
    for (const std::string& file : files) QVERIFY(ReadBytes(file) == Rewritten(SmallTim, 32, TRewriteOptions()));
  }

  // Closing the window, or Esc, during a drop of thousands of files ends it
  // after the file under way: the files before it rewritten, the rest as
  // they were, no NAME.TMP anywhere.
  void closeOrEscEndsALargeDropAfterTheCurrentFile() {
    for (const bool close : {true, false}) {
      const char* game = close ? "CLOSED" : "ESCAPED";
      const auto files = MakeGame(game, 2000);
      bool closed = false;
      const auto boxes = Drop({PathOf(game)}, {}, [&] {
        if (closed || !Form->Dropping() || !Form->Label1->text().contains(" / 2000")) return;
        if (close) {
          // Under a window manager, by its close button on the title bar.
          closed = XdndDrop().isEmpty() ? Form->close() : CloseByTitleBar();
          QVERIFY(closed);
        } else {
          QTest::keyClick(Form.get(), Qt::Key_Escape);
        }
      });
      std::size_t rewritten = 0;
      for (std::size_t i = 0; i < files.size(); ++i) {
        const auto bytes = ReadBytes(files[i]);
        if (bytes == Rewritten(SmallTim, 32, TRewriteOptions())) {
          QVERIFY2(rewritten == i, "a file after an untouched one was rewritten");
          ++rewritten;
        } else {
          QVERIFY2(bytes == SmallTim, files[i].c_str());
        }
      }
      QVERIFY2(rewritten < files.size(), "the drop went on to its end");
      for (const auto& entry : std::filesystem::recursive_directory_iterator(FsPath(Folder->Path("")))) {
        QVERIFY2(entry.path().extension() != ".TMP", entry.path().c_str());
      }
      if (close) {
        QVERIFY(boxes.empty());  // the window is gone: nothing more to say
        Form->show();
      } else {
        QCOMPARE(TextsOf(boxes), QStringList{QStringLiteral("Stopped.\n\n2000 files: %1 rewritten, 0 unchanged, "
                                                            "0 refused, %2 not done.")
                                                 .arg(rewritten)
                                                 .arg(2000 - rewritten)});
      }
    }
  }

  // A click on "DROP ME!", or Enter, opens the file dialog for several files,
  // taken as a drop.
  void theFileDialogTakesSeveralFilesAsADrop() {
    WriteBytes(Folder->Path("A.TIM"), Tim);
    WriteBytes(Folder->Path("B.TIM"), Tim);
    enum class TWay { Click, Enter, SpaceOnTheLabel };
    for (const TWay way : {TWay::Click, TWay::Enter, TWay::SpaceOnTheLabel}) {
      const bool click = way == TWay::Click;
      QString title;
      QTimer chooser;
      QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        chooser.stop();
        title = dialog->windowTitle();
        dialog->setDirectory(PathOf(""));
        // The dialog fills in its file name box only while the box has no
        // focus, which it has once the dialog is shown on some platforms.
        if (QWidget* focused = dialog->focusWidget()) focused->clearFocus();
        dialog->selectFile(QStringLiteral("\"A.TIM\" \"B.TIM\""));
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
      });
      chooser.start(10);
      const auto boxes = Watching({}, {}, [&] {
        if (way == TWay::Click) {
          QTest::mouseClick(Form->Label1, Qt::LeftButton);
        } else if (way == TWay::Enter) {
          Form->CheckBox2->setFocus();
          QTest::keyClick(Form->CheckBox2, Qt::Key_Return);
        } else {
          Form->Label1->setFocus();
          QTest::keyClick(Form->Label1, Qt::Key_Space);
        }
        return true;
      });
      QCOMPARE(title, QStringLiteral("Choose TIM files"));
      QCOMPARE(TextsOf(boxes), QStringList{QStringLiteral("COMPLETE!\n\n2 files: %1.")
                                               .arg(click ? "2 rewritten, 0 unchanged, 0 refused"
                                                          : "0 rewritten, 2 unchanged, 0 refused")});
    }
    QVERIFY(ReadBytes(Folder->Path("A.TIM")) == Rewritten(Tim, 32, TRewriteOptions()));
  }

  // The captions stay; the tooltips say what each box does, in Japanese for
  // a Japanese user and in English for everyone else, from Qt's translation
  // files loaded for the locale (the system's, as the program loads it, last).
  void tooltipsInTheUsersLanguage() {
    const QString semiJa = QString::fromUtf8(
        "黒以外のすべての色に半透明ビット（ビット 15）を立て、本体で半透明に描かれるようにします。"
        "オフにするとビットを消します。");
    const QString semiEn = QStringLiteral(
        "Sets the semi-transparency bit (bit 15) of every colour but black, so the console draws it half "
        "see-through. Off: the bit is cleared.");
    const QString backupJa = QString::fromUtf8("書き換える前の内容を、同じフォルダの NAME.BAK に残します。");
    const QString backupEn = QStringLiteral("Keeps each file's former content as NAME.BAK beside it.");
    const bool systemJapanese = QLocale::system().language() == QLocale::Japanese;
    // Run again by the build in a Japanese locale, where it must be Japanese.
    if (qEnvironmentVariableIsSet("QUORVEL_EXPECT_LANGUAGE")) {
      QCOMPARE(systemJapanese, qEnvironmentVariable("QUORVEL_EXPECT_LANGUAGE") == "ja");
    }
    const struct {
      QLocale Locale;
      bool Loaded;
      QString CheckBox1, CheckBox3;
    } cases[] = {
        {QLocale(QLocale::Japanese, QLocale::Japan), true, semiJa, backupJa},
        {QLocale(QLocale::English, QLocale::UnitedStates), false, semiEn, backupEn},
        {QLocale(QLocale::German, QLocale::Germany), false, semiEn, backupEn},
        {QLocale::system(), systemJapanese, systemJapanese ? semiJa : semiEn, systemJapanese ? backupJa : backupEn},
    };
    for (const auto& c : cases) {
      QTranslator translator;
      QCOMPARE(LoadTranslation(translator, c.Locale), c.Loaded);
      if (c.Loaded) QApplication::installTranslator(&translator);
      TForm1 form;
      QApplication::removeTranslator(&translator);
      QCOMPARE(form.CheckBox1->toolTip(), c.CheckBox1);
      QCOMPARE(form.CheckBox3->toolTip(), c.CheckBox3);
      QVERIFY(!form.CheckBox2->toolTip().isEmpty());
      QVERIFY(form.CheckBox2->toolTip() != form.CheckBox1->toolTip());
      QCOMPARE(form.CheckBox1->text(), QString::fromUtf8("半透明にする"));
    }
  }

  void theCheckBoxesChooseTheRulesAndTheBackup() {
    WriteBytes(Folder->Path("A.TIM"), Tim);
    WriteBytes(Folder->Path("A.BAK"), Bytes{'o', 'l', 'd'});
    QCOMPARE(TextsOf(Drop({PathOf("A.TIM")})), QStringList{"COMPLETE!"});
    // No backup by default; a NAME.BAK that is there is the user's and stays.
    QCOMPARE(Folder->Names(), (std::vector<std::string>{"A.BAK", "A.TIM"}));
    QVERIFY(ReadBytes(Folder->Path("A.BAK")) == (Bytes{'o', 'l', 'd'}));

    // Toggled as a user does: by keyboard, through the tab order.
    Form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form.get()));
    Form->CheckBox1->setFocus();
    for (QCheckBox* expected : {Form->CheckBox1, Form->CheckBox2, Form->CheckBox3}) {
      QCOMPARE(QApplication::focusWidget(), expected);
      QTest::keyClick(expected, Qt::Key_Space);
      QTest::keyClick(expected, Qt::Key_Tab);
    }
    QVERIFY(!Form->CheckBox1->isChecked());
    QVERIFY(!Form->CheckBox2->isChecked());
    QVERIFY(Form->CheckBox3->isChecked());

    WriteBytes(Folder->Path("B.TIM"), Tim);
    QCOMPARE(TextsOf(Drop({PathOf("B.TIM")})), QStringList{"COMPLETE!"});
    TRewriteOptions options;
    options.SemiTransparent = false;
    options.BlackTransparent = false;
    QVERIFY(ReadBytes(Folder->Path("B.TIM")) == Rewritten(Tim, 32, options));
    QVERIFY(ReadBytes(Folder->Path("B.BAK")) == Tim);

    // A backup that cannot be made keeps its text and says why, under the
    // file's name where the drop has more files.
    const QString why = QStringLiteral("A.BAK: Not this file's former version");
    QCOMPARE(TextsOf(Drop({PathOf("A.TIM")})), (QStringList{"Cannot make bak file!\n" + why, "COMPLETE!"}));
    QCOMPARE(TextsOf(Drop({PathOf("A.TIM"), PathOf("B.BAK")})).value(0), "Cannot make bak file!\nA.TIM\n" + why);
    QVERIFY(ReadBytes(Folder->Path("A.TIM")) == Rewritten(Tim, 32, TRewriteOptions()));  // as the first drop left it
    QVERIFY(ReadBytes(Folder->Path("A.BAK")) == (Bytes{'o', 'l', 'd'}));
  }

  void closingTheWindowDuringADropStopsAfterTheCurrentFile() {
    WriteBytes(Folder->Path("A.TXT"), Bytes{'h', 'i'});
    WriteBytes(Folder->Path("B.TIM"), Tim);

    // The window is closed while the first file's notice waits for the user.
    const auto boxes = Drop({PathOf("A.TXT"), PathOf("B.TIM")}, [this](int box, QMessageBox*) {
      if (box == 1) Form->close();
    });

    QCOMPARE(TextsOf(boxes), QStringList{"NOT TIM FILE!\nA.TXT"});
    QVERIFY2(ReadBytes(Folder->Path("B.TIM")) == Tim, "no file after the close is rewritten");
    QCOMPARE(Folder->Names(), (std::vector<std::string>{"A.TXT", "B.TIM"}));
  }

  void theOptionsAreReadOnceWhenTheDropStarts() {
    WriteBytes(Folder->Path("A.TXT"), Bytes{'h', 'i'});
    WriteBytes(Folder->Path("B.TIM"), Tim);

    // Changed while the first notice is up; the drop keeps its own.
    const auto boxes = Drop({PathOf("A.TXT"), PathOf("B.TIM")}, [this](int box, QMessageBox*) {
      if (box == 1) {
        Form->CheckBox1->setChecked(false);
        Form->CheckBox3->setChecked(true);
      }
    });

    QCOMPARE(TextsOf(boxes),
             (QStringList{"NOT TIM FILE!\nA.TXT", "COMPLETE!\n\n2 files: 1 rewritten, 0 unchanged, 1 refused."}));
    QVERIFY(ReadBytes(Folder->Path("B.TIM")) == Rewritten(Tim, 32, TRewriteOptions()));
    QCOMPARE(Folder->Names(), (std::vector<std::string>{"A.TXT", "B.TIM"}));
  }

  void namesThatAreNotUtf8ArriveByteForByte() {
    // あ.TIM in Shift-JIS, as names from old discs are spelled.
    const std::string name = "\x82\xA0.TIM";
    WriteBytes(Folder->Path(name), Tim);
    const QByteArray folder = QByteArray::fromStdString(Folder->Path(""));
    const QByteArray uri = "file://" + folder.toPercentEncoding("/") + "%82%A0.TIM\r\n";

    const auto boxes = DropUriList(uri);

    QCOMPARE(TextsOf(boxes), QStringList{"COMPLETE!"});
    QVERIFY(ReadBytes(Folder->Path(name)) == Rewritten(Tim, 32, TRewriteOptions()));
  }

  void webLinksAreNotAccepted() {
    QMimeData data;
    data.setUrls({QUrl("https://example.org/FACE.TIM")});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Form.get(), &enter);
    QVERIFY(!enter.isAccepted());
  }

  // A disc image dropped (by what it holds, whatever its name; a TIM file is
  // never one) is offered its patch: one question for the drop, Enter (the
  // default) writes the patch beside it as the command line would, Esc
  // leaves it; the image is never written, the TIM file beside it in the
  // drop is rewritten either way.
  void aDiscImageDroppedIsOfferedItsPatch() {
    const Bytes image = MakeImage(4, 1, 4, 8, 41);
    const Bytes disc =
        MakeRawImage(std::vector<TSectorKind>(3, TSectorKind::Mode2Form1), Joined({Filler(300, 1), image}));
    for (const bool yes : {true, false}) {
      WriteBytes(Folder->Path("GAME.BIN"), disc);
      WriteBytes(Folder->Path("FACE.TIM"), Tim);
      std::filesystem::remove(FsPath(Folder->Path("GAME.ppf")));
      AnswerQuestionsYes = yes;

      const auto boxes = Drop({PathOf("GAME.BIN"), PathOf("FACE.TIM")});

      AnswerQuestionsYes = true;
      QVERIFY2(boxes.size() >= 2, qPrintable(TextsOf(boxes).join(" | ")));
      QCOMPARE(boxes[0].Icon, QMessageBox::Question);
      QCOMPARE(boxes[0].Buttons, 2);
      QVERIFY2(boxes[0].Text.contains(QStringLiteral("GAME.BIN")) && boxes[0].Text.contains(QStringLiteral("GAME.ppf")),
               qPrintable(boxes[0].Text));
      QVERIFY(boxes[0].WindowBlocked);
      QVERIFY(ReadBytes(Folder->Path("GAME.BIN")) == disc);
      QCOMPARE(Exists(Folder->Path("GAME.ppf")), yes);
      QVERIFY(ReadBytes(Folder->Path("FACE.TIM")) == Rewritten(Tim, 32, TRewriteOptions()));
      QVERIFY2(boxes.back().Text.startsWith(QStringLiteral("COMPLETE!")), qPrintable(boxes.back().Text));
    }
  }

  // A CHD dropped, chdman's, is a disc image too: offered its PPF, which
  // Enter writes beside it as the command line would; the CHD is only read.
  void aChdDroppedIsOfferedItsPatch() {
    const std::optional<Bytes> chd = ReadBytes(std::string(QUORVEL_CHD_FIXTURES) + "/mixed-cdlz.chd");
    QVERIFY2(chd.has_value(), "made by tests/chd/make-chd-fixtures");
    TempFolder byRequest;
    WriteBytes(byRequest.Path("GAME.CHD"), *chd);
    ScanContainers({byRequest.Path("GAME.CHD")}, TScanRequest(), NoticeRecorder().Sink(), SystemFileOps(), {}, {},
                   TPatchFormat::Ppf);
    QVERIFY(Exists(byRequest.Path("GAME.ppf")));
    for (const bool yes : {true, false}) {
      WriteBytes(Folder->Path("GAME.CHD"), *chd);
      std::filesystem::remove(FsPath(Folder->Path("GAME.ppf")));
      AnswerQuestionsYes = yes;

      const auto boxes = Drop({PathOf("GAME.CHD")});

      AnswerQuestionsYes = true;
      QVERIFY2(boxes.size() >= 2, qPrintable(TextsOf(boxes).join(" | ")));
      QCOMPARE(boxes[0].Icon, QMessageBox::Question);
      QVERIFY2(boxes[0].Text.contains(QStringLiteral("GAME.CHD")) && boxes[0].Text.contains(QStringLiteral("GAME.ppf")),
               qPrintable(boxes[0].Text));
      QVERIFY(ReadBytes(Folder->Path("GAME.CHD")) == chd);
      QVERIFY(ReadBytes(Folder->Path("GAME.ppf")) == (yes ? ReadBytes(byRequest.Path("GAME.ppf")) : std::nullopt));
      QVERIFY2(boxes.back().Text.startsWith(QStringLiteral("COMPLETE!")), qPrintable(boxes.back().Text));
    }
  }

  void startsAsLaidOut() {
    QCOMPARE(Form->windowTitle(), QStringLiteral("QUORVEL"));
    QVERIFY(!(Form->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(Form->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(Form->acceptDrops());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCOMPARE(Form->pos(), QPoint(screen.width() / 2, screen.height() / 2));
    QTRY_COMPARE(Form->frameGeometry().size(), QSize(205, 131));
    QVERIFY(Form->CheckBox1->isChecked());
    QVERIFY(Form->CheckBox2->isChecked());
    QVERIFY(!Form->CheckBox3->isChecked());
    QCOMPARE(Form->CheckBox3->text(),
             QString::fromUtf8("\xE3\x83\x90\xE3\x83\x83\xE3\x82\xAF\xE3\x82\xA2\xE3\x83\x83\xE3\x83\x97\xE3\x83\x95"
                               "\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x82\x92\xE4\xBD\x9C\xE3\x82\x8B"));
    QCOMPARE(Form->CheckBox1->nextInFocusChain(), Form->CheckBox2);
    QVERIFY(Form->Label1->font().bold());
    // The captions need a face that has Japanese: the fallback is installed.
    QVERIFY(QFontDatabase::families().contains(Form->font().family()));
  }

  void fitsTheLayoutToTheScreensResolution() {
    const struct {
      int PixelsPerInch;
      QRect CheckBox3;
      QPoint Label;
      int LabelPixels;
      QSize Window;
    } cases[] = {
        {120, QRect(0, 80, 185, 17), QPoint(32, 48), 20, QSize(205, 131)},  // as designed
        {96, QRect(0, 64, 148, 14), QPoint(26, 38), 16, QSize(205, 131)},
        {144, QRect(0, 96, 222, 20), QPoint(38, 58), 24, QSize(246, 157)},  // grown with its controls
        {192, QRect(0, 128, 296, 27), QPoint(51, 77), 32, QSize(328, 210)},
    };
    for (const auto& c : cases) {
      TForm1 form(c.PixelsPerInch);
      // Where it is, and as tall, as laid out; wide enough for its caption
      // as drawn in the face this machine has (wider only where it must be).
      QCOMPARE(form.CheckBox3->pos(), c.CheckBox3.topLeft());
      QCOMPARE(form.CheckBox3->height(), c.CheckBox3.height());
      QVERIFY(form.CheckBox3->width() >= c.CheckBox3.width());
      for (QCheckBox* box : {form.CheckBox1, form.CheckBox2, form.CheckBox3}) {
        QStyleOptionButton option;
        option.initFrom(box);
        const int mark = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, box) +
                         box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, box);
        const int caption = box->fontMetrics().horizontalAdvance(box->text());
        if (box->width() < mark + caption) {
          QFAIL(qPrintable(QStringLiteral("%1 dpi: \"%2\" needs %3 pixels, its box has %4")
                               .arg(c.PixelsPerInch)
                               .arg(box->text())
                               .arg(mark + caption)
                               .arg(box->width())));
        }
      }
      QCOMPARE(form.Label1->pos(), c.Label);
      QCOMPARE(form.Label1->font().pixelSize(), c.LabelPixels);
      QVERIFY(form.Label1->width() > form.Label1->height());  // fitted to "DROP ME!"
      QVERIFY(form.size().width() >= c.Window.width() && form.size().height() >= c.Window.height());
      if (c.PixelsPerInch <= 120) QCOMPARE(form.size(), c.Window);
      ExpectEveryControlInside(form, QString::number(c.PixelsPerInch));
    }
  }

  // The window at the scale and the resolution this screen has (run again
  // by the build at 125, 150 and 200 %): nothing cut off, neither the
  // captions nor a drop's progress.
  void everyControlInsideTheWindow() {
    const QString where = QStringLiteral("scale %1, %2 dpi")
                              .arg(qEnvironmentVariable("QT_SCALE_FACTOR", "1"))
                              .arg(TForm1::ScreenPixelsPerInch());
    ExpectEveryControlInside(*Form, where);
    // The drop waits at its first file's notice, its progress showing.
    MakeGame("GAME", 3);
    WriteBytes(Folder->Path("GAME/A.TIM"), Bytes{'h', 'i'});
    QString progress;
    Drop({PathOf("GAME")}, [&](int box, QMessageBox*) {
      if (box != 1) return;
      progress = Form->Label1->text();
      ExpectEveryControlInside(*Form, where + " during a drop");
    });
    QCOMPARE(progress, QStringLiteral("0 / 4\nGAME/A.TIM"));
  }

  // The window is never made smaller than its controls: at the least size it
  // takes, at any resolution, every caption is whole, and it is no larger than
  // they need. On a desktop, the window manager is told so, and holds the
  // window to it when another program asks for less.
  void hasAMinimumSizeAtWhichNothingIsCutOff() {
    for (const int dpi : {96, 120, 144, 192}) {
      TForm1 form(dpi);
      form.show();
      QVERIFY(QTest::qWaitForWindowExposed(&form));
      form.resize(40, 30);
      QRect controls;
      for (QWidget* control :
           std::initializer_list<QWidget*>{form.CheckBox1, form.CheckBox2, form.Label1, form.CheckBox3}) {
        controls |= control->geometry();
      }
      QTRY_COMPARE(form.size(), QSize(controls.right() + 1, controls.bottom() + 1));
      ExpectEveryControlInside(form, QStringLiteral("%1 dpi, at the least size").arg(dpi));
      if (XdndDrop().isEmpty()) continue;
      // As the X server has it, set by another program and held by the window manager.
      const QString id = QString::number(form.windowHandle()->winId());
      QProcess::execute(QStringLiteral("xdotool"),
                        {QStringLiteral("windowsize"), id, QStringLiteral("20"), QStringLiteral("20")});
      QTest::qWait(300);
      QProcess geometry;
      geometry.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
      QVERIFY(geometry.waitForFinished());
      const QString shell = QString::fromUtf8(geometry.readAllStandardOutput());
      const qreal ratio = form.windowHandle()->devicePixelRatio();
      const QRegularExpression width(QStringLiteral("WIDTH=(\\d+)")), height(QStringLiteral("HEIGHT=(\\d+)"));
      QVERIFY2(width.match(shell).captured(1).toInt() >= std::lround((controls.right() + 1) * ratio),
               qPrintable(shell));
      QVERIFY2(height.match(shell).captured(1).toInt() >= std::lround((controls.bottom() + 1) * ratio),
               qPrintable(shell));
      ExpectEveryControlInside(form, QStringLiteral("%1 dpi, sized by another program").arg(dpi));
    }
  }

  // "DROP ME!" looks like what it is, something to click: under the pointer
  // the hand and an underline, its text, face and place as they were; a
  // focus rectangle round it once Tab brings the keyboard to it, after the
  // check boxes (the space bar then presses it: see the file dialog's test).
  void dropMeLooksLikeSomethingToClick() {
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    TClickLabel* label = Form->Label1;
    const QRect place = label->geometry();
    const QFont face = label->font();
    QTest::mouseMove(Form.get(), label->geometry().center());
    QTRY_VERIFY(label->underMouse());
    QCOMPARE(QApplication::widgetAt(label->mapToGlobal(label->rect().center())), label);
    QCOMPARE(label->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY2(label->font().underline(), "no underline under the pointer");
    QCOMPARE(label->geometry(), place);
    QCOMPARE(label->text(), QStringLiteral("DROP ME!"));
    QCOMPARE(label->font().family(), face.family());
    QCOMPARE(label->font().pixelSize(), face.pixelSize());
    QCOMPARE(label->font().bold(), face.bold());
    QTest::mouseMove(Form.get(), QPoint(Form->width() - 2, Form->height() - 2));
    QTRY_VERIFY(!label->font().underline());

    Form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form.get()));
    Form->CheckBox3->setFocus();
    const QImage unfocused = label->grab().toImage();
    QTest::keyClick(Form->CheckBox3, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), label);
    const QImage focused = label->grab().toImage();
    QVERIFY2(focused != unfocused, "no focus rectangle");
    QTest::keyClick(label, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Form->CheckBox1);
  }

  // A tooltip is a few lines no wider than on Windows, on the screen, never
  // one line running off its edge: in English and in Japanese.
  void tooltipsAreWrapped() {
    for (const bool japanese : {false, true}) {
      QTranslator translator;
      if (japanese) {
        QVERIFY(LoadTranslation(translator, QLocale(QLocale::Japanese, QLocale::Japan)));
        QApplication::installTranslator(&translator);
      }
      TForm1 form;
      QApplication::removeTranslator(&translator);
      form.show();
      QVERIFY(QTest::qWaitForWindowExposed(&form));
      for (QWidget* control :
           std::initializer_list<QWidget*>{form.CheckBox1, form.CheckBox2, form.CheckBox3, form.Label1}) {
        const QPoint at(4, control->height() / 2);
        QHelpEvent help(QEvent::ToolTip, at, control->mapToGlobal(at));
        QApplication::sendEvent(control, &help);
        QWidget* tip = nullptr;
        QTRY_VERIFY(tip = [] {
          for (QWidget* shown : QApplication::topLevelWidgets()) {
            if (shown->inherits("QTipLabel") && shown->isVisible()) return shown;
          }
          return static_cast<QWidget*>(nullptr);
        }());
        const QString text = qobject_cast<QLabel*>(tip)->text();
        const QString where = QStringLiteral("%1: %2").arg(japanese ? "ja" : "en", text);
        QVERIFY2(tip->width() <= 340, qPrintable(QStringLiteral("%1 pixels wide, %2").arg(tip->width()).arg(where)));
        QVERIFY2(tip->screen()->geometry().contains(tip->geometry()), qPrintable(where));
        QCOMPARE(QString(text).remove('\n').remove(' '), QString(control->toolTip()).remove(' '));
        if (control == form.CheckBox1) QVERIFY2(text.count('\n') >= 1, qPrintable(where));
        QToolTip::hideText();
        QTRY_VERIFY(!tip->isVisible());
      }
    }
  }

  // Qt's own words in the window's dialogs (the box's "Show Details...", the
  // file dialog's "Look in:", "Open" and "Cancel") in the user's language,
  // from Qt's translations as the program loads them: in Japanese for a
  // Japanese user (run again by the build in a Japanese locale).
  void qtsOwnWordsInTheUsersLanguage() {
    const bool systemJapanese = QLocale::system().language() == QLocale::Japanese;
    for (const QLocale& locale : {QLocale(QLocale::Japanese, QLocale::Japan), QLocale::system()}) {
      const bool japanese = locale.language() == QLocale::Japanese;
      if (japanese) {
        QTranslator translator;
        QVERIFY2(LoadQtTranslation(translator, locale), "Qt's Japanese translation (qt6-translations-l10n) is missing");
      }
      const std::vector<QTranslator*> installed = InstallTranslations(*qApp, locale);
      QStringList words;
      // The last box of a drop, with a whole list behind its details.
      QMessageBox box(QMessageBox::NoIcon, QStringLiteral("quorvel"), QStringLiteral("COMPLETE!"), QMessageBox::Ok);
      box.setDetailedText(QStringLiteral("A.TIM: NOT TIM FILE!"));
      for (const QPushButton* button : box.findChildren<QPushButton*>()) words << button->text();
      // The file dialog, as "DROP ME!" opens it.
      QTimer chooser;
      QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        chooser.stop();
        for (const QPushButton* button : dialog->findChildren<QPushButton*>()) words << button->text();
        for (const QLabel* label : dialog->findChildren<QLabel*>()) words << label->text();
        dialog->reject();
      });
      chooser.start(10);
      Form->ChooseFiles();
      for (QTranslator* translator : installed) {
        QApplication::removeTranslator(translator);
        delete translator;
      }
      const QString all = words.join(QStringLiteral(" | "));
      for (const char* english : {"Show Details...", "Open", "Cancel", "Look in:", "File &name:"}) {
        const bool shown = words.contains(QString::fromLatin1(english));
        if (japanese || (locale == QLocale::system() && systemJapanese)) {
          QVERIFY2(!shown, qPrintable(QStringLiteral("%1 in English: %2").arg(english, all)));
        } else {
          QVERIFY2(shown, qPrintable(QStringLiteral("%1 not in English: %2").arg(english, all)));
        }
      }
    }
  }

  // While a box of a drop is up, its last one ("COMPLETE!", the error box)
  // included, the window takes no other drop: on a desktop its drop target
  // says no to a file manager's drop through the X server; nothing of a
  // second drop is done or shown. Once the last box is answered, it takes
  // drops again.
  void noDropIsTakenWhileABoxOfADropIsUp() {
    WriteBytes(Folder->Path("A.TXT"), Bytes{'h', 'i'});
    WriteBytes(Folder->Path("B.TIM"), Tim);
    WriteBytes(Folder->Path("C.TIM"), Tim);
    QStringList answers;
    int boxesOfTheDrop = 0;  // a box more would be a second drop's
    const auto dropAgain = [&](int box, QMessageBox* shown) {
      if (box > boxesOfTheDrop) return;
      if (XdndDrop().isEmpty()) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(PathOf("C.TIM"))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Form.get(), &enter);
        answers << (enter.isAccepted() ? "accepted" : "refused");
        return;
      }
      // On the window, where the box does not cover it.
      const QPoint corner(Form->width() - 4, Form->height() - 4);
      if (shown->frameGeometry().contains(Form->mapToGlobal(corner))) {
        answers << "the box covers the window";
        return;
      }
      auto helper = StartXdndDrop({PathOf("C.TIM")}, corner);
      answers << XdndAnswer(*helper).section(' ', 0, 0);
    };

    boxesOfTheDrop = 2;
    const auto boxes = Drop({PathOf("A.TXT"), PathOf("B.TIM")}, dropAgain);
    boxesOfTheDrop = 1;
    const auto error = Drop({PathOf("GONE.TIM")}, dropAgain);

    QCOMPARE(TextsOf(boxes),
             (QStringList{"NOT TIM FILE!\nA.TXT", "COMPLETE!\n\n2 files: 1 rewritten, 0 unchanged, 1 refused."}));
    QCOMPARE(error.size(), 1u);
    QCOMPARE(error[0].Icon, QMessageBox::Critical);
    QCOMPARE(answers, (QStringList{"refused", "refused", "refused"}));
    QVERIFY2(ReadBytes(Folder->Path("C.TIM")) == Tim, "a drop under a box was taken");
    QCOMPARE(TextsOf(Drop({PathOf("C.TIM")})), QStringList{"COMPLETE!"});
  }

  // The window resized during a drop: the progress keeps to the room the
  // window leaves it, the file's name fitted to it anew.
  void theProgressFitsTheWindowAsItIsResized() {
    const QString game = QStringLiteral("A_GAME_FOLDER_WITH_A_NAME_LONGER_THAN_THE_WINDOW");
    MakeGame(game.toUtf8().constData(), 3);
    WriteBytes(Folder->Path(game.toStdString()) + "/A.TIM", Bytes{'h', 'i'});
    QStringList names;
    Drop({PathOf(game.toUtf8().constData())}, [&](int box, QMessageBox*) {
      if (box != 1) return;
      for (const int wanted : {140, 700}) {
        // The window is never narrower than its controls need.
        const int width = std::max(wanted, Form->minimumWidth());
        Form->resize(wanted, Form->height());
        QTRY_COMPARE(Form->width(), width);
        QVERIFY(Form->rect().contains(Form->Label1->geometry()));
        const QString name = Form->Label1->text().section('\n', 1);
        QVERIFY2(Form->Label1->fontMetrics().horizontalAdvance(name) <= Form->Label1->width(), qPrintable(name));
        names << name;
      }
    });
    QCOMPARE(names.size(), 2);
    QVERIFY2(names[0].contains(QChar(0x2026)), qPrintable(names[0]));  // cut in its middle
    QCOMPARE(names[1], game + QStringLiteral("/A.TIM"));
  }
};

QTEST_MAIN(Form1Test)
#include "Form1Test.moc"
