/*
 * Builds the widgets from the App's state objects and then copies state into them in one
 * direction. A user's action goes through dispatch_ to an App handler, the handler changes the
 * state, and a later sync() carries the result back to the widgets. The sync helpers compare
 * before they set, so a pass over unchanged state does little work. Text in the port box is the
 * exception: it is written straight into the state as it changes. Views ties the windows together,
 * and makes the port and progress views once their state objects exist.
 */
#include "upgrader/qt/views.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "upgrader/shell/app.h"

namespace upg::qt {
namespace {

// Reads the App's strings as UTF-8; the port box's toStdString() writes them back in the same
// encoding.
QString Text(const std::string& s) { return QString::fromStdString(s); }

QFont ToQFont(const Font& f) {
  QFont q(Text(f.name));
  q.setPointSizeF(f.points);
  q.setBold(f.bold);
  return q;
}

// Each of the four numbers is rounded on its own and is relative to the parent widget. For
// example, 1000 twips give (1000 + 7) / 15 = 67 pixels.
void Place(QWidget* w, const upg::Place& p) {
  w->setGeometry(Px(p.left), Px(p.top), Px(p.width), Px(p.height));
}

// Enabled and visible flags of a child control.
void SyncControl(QWidget* w, const Control& c) {
  if (w->isEnabled() != c.enabled) w->setEnabled(c.enabled);
  // isVisible() is false for every child of a hidden window, whatever its own flag says.
  // isVisibleTo() asks whether the child would show together with its parent, so it can be
  // compared with the state before the window is up.
  if (w->isVisibleTo(w->parentWidget()) != c.visible) w->setVisible(c.visible);
}

void SyncCaption(QLabel* w, const std::string& caption) {
  QString t = Text(caption);
  if (w->text() != t) w->setText(t);
}

void SyncCaption(QAbstractButton* w, const std::string& caption) {
  QString t = Text(caption);
  if (w->text() != t) w->setText(t);
}

void SyncPointer(QWidget* w, MousePointer p) {
  const bool busy = p == MousePointer::Hourglass;
  // cursor() also reports a cursor inherited from a parent. WA_SetCursor tells whether this widget
  // has one of its own, which is the one that unsetCursor() takes away.
  const bool shown = w->testAttribute(Qt::WA_SetCursor) && w->cursor().shape() == Qt::WaitCursor;
  if (busy == shown) return;
  if (busy)
    w->setCursor(Qt::WaitCursor);
  else
    w->unsetCursor();
}

// Leaves the visible flag alone: each window's sync() applies it last, after its contents are up
// to date.
void SyncWindow(QWidget* w, const FormBase& f) {
  QString title = Text(f.caption);
  if (w->windowTitle() != title) w->setWindowTitle(title);
  SyncPointer(w, f.mousePointer);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const Label& state) {
  auto* l = new QLabel(parent);
  l->setObjectName(QLatin1String(name));
  // Left to itself, QLabel guesses whether a text is rich text; a caption with angle brackets must
  // show as written.
  l->setTextFormat(Qt::PlainText);
  l->setFont(ToQFont(state.font));
  l->setAlignment((state.rightAligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
  Place(l, state.place);
  l->setText(Text(state.caption));
  return l;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const CommandButton& state) {
  auto* b = new QPushButton(Text(state.caption), parent);
  b->setObjectName(QLatin1String(name));
  b->setAutoDefault(false);
  Place(b, state.place);
  return b;
}

}  // namespace

// ---------------------------------------------------------------------------
// Form2

MainWindowView::MainWindowView(App& app, Dispatch dispatch)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      app_(app),
      dispatch_(std::move(dispatch)) {
  // The App is held by reference and must outlive the window. The widgets made below get a parent,
  // so Qt deletes them with the window and the public pointers own nothing.
  const Form2& f = app_.form2;
  setObjectName(QStringLiteral("Form2"));
  setFont(ToQFont(f.font));
  setWindowTitle(Text(f.caption));

  // Two top-level items that act at once; neither has a menu under it.
  RS_232 = menuBar()->addAction(Text(f.RS_232.caption));
  RS_232->setObjectName(QStringLiteral("RS_232"));
  pExit = menuBar()->addAction(Text(f.pExit.caption));
  pExit->setObjectName(QStringLiteral("pExit"));
  connect(RS_232, &QAction::triggered, this,
          [this] { dispatch_("RS_232_Click", [this] { app_.RS_232_Click(); }); });
  connect(pExit, &QAction::triggered, this,
          [this] { dispatch_("pExit_Click", [this] { app_.pExit_Click(); }); });

  // The burn's verification, remembered in settings.ini: two exclusive
  // items; sync() checks the one of the App's mode.
  QMenu* options = menuBar()->addMenu(QStringLiteral("&Options"));
  options->setObjectName(QStringLiteral("Options"));
  // This lambda runs only inside the constructor, so it may capture locals by reference. The inner
  // one runs on later clicks and therefore copies mode.
  auto verifyItem = [&](const char* name, const QString& text, VerifyMode mode) {
    QAction* item = options->addAction(text);
    item->setObjectName(QLatin1String(name));
    item->setCheckable(true);
    // triggered comes from the user's choice and not from setChecked(), so sync() can move the
    // check mark without calling the handler again.
    connect(item, &QAction::triggered, this, [this, mode] {
      dispatch_("verifyBurn_Click", [this, mode] { VerifyBurnItem_Click(app_, mode); });
    });
    return item;
  };
  verifyByData = verifyItem("verifyByData", QStringLiteral("Verify burn by reading back"),
                            VerifyMode::Data);
  verifyByChecksum = verifyItem("verifyByChecksum", QStringLiteral("Verify burn by checksum (quick)"),
                                VerifyMode::Checksum);

  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("client"));
  // The fixed client size is what the window's size constraint below adds the menu bar to.
  client->setFixedSize(Px(f.client.width), Px(f.client.height));
  setCentralWidget(client);

  cmdTest = MakeButton(client, "cmdTest", f.cmdTest);
  Frame1 = new QGroupBox(Text(f.Frame1.caption), client);
  Frame1->setObjectName(QStringLiteral("Frame1"));
  Place(Frame1, f.Frame1.place);

  txtTxtSourceFilePath = new QLineEdit(Frame1);
  txtTxtSourceFilePath->setObjectName(QStringLiteral("txtTxtSourceFilePath"));
  txtTxtSourceFilePath->setReadOnly(true);
  txtTxtSourceFilePath->setFont(ToQFont(f.txtTxtSourceFilePath.font));
  Place(txtTxtSourceFilePath, f.txtTxtSourceFilePath.place);

  lblSize = MakeLabel(Frame1, "lblSize", f.lblSize);
  Label1_0 = MakeLabel(Frame1, "Label1_0", f.Label1_0);

  ProgressBar1 = new QProgressBar(Frame1);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setTextVisible(false);
  Place(ProgressBar1, f.ProgressBar1.place);

  cmdOpenFile1 = MakeButton(Frame1, "cmdOpenFile1", f.cmdOpenFile1);
  cmdUpgradeSW = MakeButton(Frame1, "cmdUpgradeSW", f.cmdUpgradeSW);
  lblFileCount = MakeLabel(Frame1, "lblFileCount", f.lblFileCount);
  // Sets the text colour explicitly, so that the count stays black under a desktop theme with
  // light text.
  QPalette black = lblFileCount->palette();
  black.setColor(QPalette::WindowText, Qt::black);
  lblFileCount->setPalette(black);

  connect(cmdTest, &QPushButton::clicked, this,
          [this] { dispatch_("cmdTest_Click", [this] { app_.cmdTest_Click(); }); });
  connect(cmdOpenFile1, &QPushButton::clicked, this,
          [this] { dispatch_("cmdOpenFile1_Click", [this] { app_.cmdOpenFile1_Click(); }); });
  connect(cmdUpgradeSW, &QPushButton::clicked, this,
          [this] { dispatch_("cmdUpgradeSW_Click", [this] { app_.cmdUpgradeSW_Click(); }); });

  // The window takes exactly the client area plus its menu bar.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  move(Px(f.client.left), Px(f.client.top));
  // Brings in the flags that the code above did not apply, such as enabled and visible; the window
  // can therefore appear during construction.
  sync();
}

// Must run after the constructor has made all the widgets, since none of the pointers is checked.
void MainWindowView::sync() {
  const Form2& f = app_.form2;
  SyncWindow(this, f);

  // Menu items are QActions and not widgets, so SyncControl() and SyncCaption() do not fit them
  // and the same comparisons are written out.
  if (RS_232->isEnabled() != f.RS_232.enabled) RS_232->setEnabled(f.RS_232.enabled);
  if (pExit->isEnabled() != f.pExit.enabled) pExit->setEnabled(f.pExit.enabled);
  if (RS_232->text() != Text(f.RS_232.caption)) RS_232->setText(Text(f.RS_232.caption));
  // Settings are not changed while a download runs (the RS232 menu is off then).
  const std::pair<QAction*, VerifyMode> verifyItems[] = {{verifyByData, VerifyMode::Data},
                                                         {verifyByChecksum, VerifyMode::Checksum}};
  for (const auto& [item, mode] : verifyItems) {
    if (item->isEnabled() != f.RS_232.enabled) item->setEnabled(f.RS_232.enabled);
    const bool checked = app_.verifyBurn == mode;
    // Clicking a checkable item flips its mark before the handler runs. A click on the item
    // already in force would leave it unchecked although the mode is the same; this comparison
    // sees that and checks it again.
    if (item->isChecked() != checked) {
      QSignalBlocker quiet(item);
      item->setChecked(checked);
    }
  }
  if (pExit->text() != Text(f.pExit.caption)) pExit->setText(Text(f.pExit.caption));

  SyncControl(cmdTest, f.cmdTest);
  SyncCaption(cmdTest, f.cmdTest.caption);
  SyncControl(Frame1, f.Frame1);
  if (Frame1->title() != Text(f.Frame1.caption)) Frame1->setTitle(Text(f.Frame1.caption));
  SyncControl(txtTxtSourceFilePath, f.txtTxtSourceFilePath);
  // The path box shows its text (a text box keeps its content in `text`).
  QString path = Text(f.txtTxtSourceFilePath.text);
  // Setting the same text again would lose the user's selection and scroll position in the box.
  // After a real change the cursor goes to the start, because setText() leaves it at the end and a
  // long path would show only its tail.
  if (txtTxtSourceFilePath->text() != path) {
    txtTxtSourceFilePath->setText(path);
    txtTxtSourceFilePath->setCursorPosition(0);
  }
  SyncControl(lblSize, f.lblSize);
  SyncCaption(lblSize, f.lblSize.caption);
  SyncControl(Label1_0, f.Label1_0);
  SyncCaption(Label1_0, f.Label1_0.caption);
  SyncControl(ProgressBar1, f.ProgressBar1);
  // Clamps before rounding, so the value fits the bar's 0 to 100 range: 42.5 becomes 43 and 120
  // becomes 100.
  int value = static_cast<int>(std::lround(std::clamp(f.ProgressBar1.value, 0.0, 100.0)));
  if (ProgressBar1->value() != value) ProgressBar1->setValue(value);
  SyncControl(cmdOpenFile1, f.cmdOpenFile1);
  SyncCaption(cmdOpenFile1, f.cmdOpenFile1.caption);
  SyncControl(cmdUpgradeSW, f.cmdUpgradeSW);
  SyncCaption(cmdUpgradeSW, f.cmdUpgradeSW.caption);
  SyncControl(lblFileCount, f.lblFileCount);
  SyncCaption(lblFileCount, f.lblFileCount.caption);

  // Comes last so that a window being shown already has its current contents.
  if (isVisible() != f.visible) setVisible(f.visible);
}

void MainWindowView::closeEvent(QCloseEvent* event) {
  // A close request from the system (Alt+F4, logging off): the App decides.
  // Unload ends the program; a cancelled request leaves the window up.
  event->ignore();
  dispatch_("Form2_QueryUnload", [this] {
    // A true result from Form2_QueryUnload() is the cancel, and Form2_Unload() is then skipped.
    if (!app_.Form2_QueryUnload()) app_.Form2_Unload();
  });
}

// ---------------------------------------------------------------------------
// COM_Set

PortDialogView::PortDialogView(App& app, Dispatch dispatch, PortDescriptions describe)
    : QWidget(nullptr, Qt::Window),
      app_(app),
      dispatch_(std::move(dispatch)),
      describe_(std::move(describe)) {
  // Needs a live comSet, which is read here without a check; Views::sync() makes this view only
  // when there is one.
  const COM_Set& d = *app_.comSet;
  setObjectName(QStringLiteral("COM_Set"));
  setFont(ToQFont(d.font));
  setWindowTitle(Text(d.caption));

  Label8 = MakeLabel(this, "Label8", d.Label8);
  // Replaces the top alignment that MakeLabel() gives, to centre the caption vertically in its
  // place.
  Label8->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  Combo_Com = new QComboBox(this);
  Combo_Com->setObjectName(QStringLiteral("Combo_Com"));
  Combo_Com->setEditable(true);
  // Enter must not add typed text to the list, or the combo would hold items that shownItems_ does
  // not know of.
  Combo_Com->setInsertPolicy(QComboBox::NoInsert);
  Combo_Com->setMaxVisibleItems(16);
  Place(Combo_Com, d.Combo_Com.place);
  // What the user picks or types is the field's text at once.
  connect(Combo_Com, &QComboBox::editTextChanged, this, [this](const QString& t) {
    // The view can outlive comSet until the next Views::sync() drops it, so a late change of text
    // is ignored. This write bypasses dispatch_: typing "12" stores "1" and then "12".
    if (app_.comSet) app_.comSet->Combo_Com.text = t.toStdString();
  });

  RS232 = MakeButton(this, "RS232", d.RS232);
  connect(RS232, &QPushButton::clicked, this,
          [this] { dispatch_("RS232_Click", [this] { app_.RS232_Click(); }); });

  resize(Px(d.client.width), Px(d.client.height));
  move(Px(d.client.left), Px(d.client.top));
  sync();
}

void PortDialogView::sync() {
  if (!app_.comSet) return;
  const COM_Set& d = *app_.comSet;
  SyncWindow(this, d);
  SyncControl(Label8, d.Label8);
  SyncCaption(Label8, d.Label8.caption);
  SyncControl(Combo_Com, d.Combo_Com);
  SyncControl(RS232, d.RS232);
  SyncCaption(RS232, d.RS232.caption);

  QString text = Text(d.Combo_Com.text);
  if (shownItems_ != d.Combo_Com.items) {
    // clear() and the first addItem() change the edit text themselves. Unblocked, editTextChanged
    // would write those passing values into the state: with text "7" and items "3" and "7", it
    // would store an empty text and then "3".
    QSignalBlocker quiet(Combo_Com);
    Combo_Com->clear();
    for (const std::string& item : d.Combo_Com.items) Combo_Com->addItem(Text(item));
    // Remembers the list as filled, so the combo is rebuilt only when the App's list differs and
    // not under the user's hands on each pass.
    shownItems_ = d.Combo_Com.items;
    Combo_Com->setEditText(text);
    describeItems();
  }
  // While the user types, the state already holds the same text and this is skipped, so the caret
  // stays put. It acts when the App changed the text itself.
  if (Combo_Com->currentText() != text) {
    QSignalBlocker quiet(Combo_Com);
    Combo_Com->setEditText(text);
  }
  if (isVisible() != d.visible) {
    if (d.visible) describeItems();  // an adapter may have come or gone meanwhile
    setVisible(d.visible);
  }
}

void PortDialogView::describeItems() {
  if (!describe_) return;
  const std::map<int, std::string> described = describe_();
  for (int i = 0; i < Combo_Com->count(); ++i) {
    bool number = false;
    // Only items that are plain numbers can match: "3" is looked up as 3, while "COM3" fails to
    // convert. The flag matters because toInt() returns 0 on failure, which could pass for a key.
    const int com = Combo_Com->itemText(i).toInt(&number);
    auto it = number ? described.find(com) : described.end();
    // An item without a description gets an empty value, which also clears the tooltip of a port
    // that has gone since the last call.
    Combo_Com->setItemData(i, it == described.end() ? QVariant() : QVariant(Text(it->second)),
                           Qt::ToolTipRole);
  }
}

void PortDialogView::closeEvent(QCloseEvent* event) {
  // Refused so that Qt does not hide the widget on its own; Views::sync() takes it down once
  // comSet is gone.
  event->ignore();
  dispatch_("COM_Set_Close", [this] { app_.COM_Set_Close(); });
}

// ---------------------------------------------------------------------------
// Form3

namespace {

// The burn below the progress window's labels, in pixels.
constexpr int kBurnTextHeight = 22, kBurnBarHeight = 14, kBurnMargin = 8;

}  // namespace

// The flags start without topMost, in step with topMost_ being false; the sync() at the end of the
// constructor applies the real value. form3 must exist here.
ProgressView::ProgressView(App& app) : QWidget(nullptr, flagsFor(false)), app_(app) {
  const Form3& f = *app_.form3;
  setObjectName(QStringLiteral("Form3"));
  setFont(ToQFont(f.font));
  setWindowTitle(Text(f.caption));
  // The burn's lines start where the form's own client area ends. A height of 1500 twips gives top
  // = 100: the text takes 100 to 122, the bar 122 to 136, and the two margins below it make the
  // window 152 high.
  const int width = Px(f.client.width), top = Px(f.client.height);
  setFixedSize(width, top + kBurnTextHeight + kBurnBarHeight + 2 * kBurnMargin);
  Label1 = MakeLabel(this, "Label1", f.Label1);
  Label3 = MakeLabel(this, "Label3", f.Label3);
  Label2 = MakeLabel(this, "Label2", f.Label2);
  burnText = new QLabel(this);
  burnText->setObjectName(QStringLiteral("burnText"));
  burnText->setGeometry(kBurnMargin, top, width - 2 * kBurnMargin, kBurnTextHeight);
  burnBar = new QProgressBar(this);
  burnBar->setObjectName(QStringLiteral("burnBar"));
  burnBar->setRange(0, 100);
  burnBar->setTextVisible(false);
  burnBar->setGeometry(kBurnMargin, top + kBurnTextHeight, width - 2 * kBurnMargin, kBurnBarHeight);
  sync();
}

// The latest report of the scaler download's burn; nothing while no tool runs.
void ProgressView::syncBurn() {
  const BurnReport& r = app_.burnReport;
  const QString text = r.running ? Text(BurnLineText(r, BurnLineStyle::Plain)) : QString();
  if (burnText->text() != text) burnText->setText(text);
  const bool bar = r.running && r.percent.has_value();
  if (burnBar->isVisible() != bar) burnBar->setVisible(bar);
  // Without a percentage the value goes back to 0, so that the next burn does not begin with the
  // last one's fill.
  const int value = bar ? static_cast<int>(std::lround(std::clamp(*r.percent, 0.0, 100.0))) : 0;
  if (burnBar->value() != value) burnBar->setValue(value);
}

Qt::WindowFlags ProgressView::flagsFor(bool topMost) {
  // CustomizeWindowHint drops the default title bar with its buttons, and WindowTitleHint brings
  // back the title alone.
  Qt::WindowFlags flags = Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (topMost) flags |= Qt::WindowStaysOnTopHint;
  return flags;
}

void ProgressView::sync() {
  // form3 is read anew on each call, so one view can serve a later form3 object as well.
  if (!app_.form3) return;
  const Form3& f = *app_.form3;
  if (f.topMost != topMost_) {
    // Changing the flags of a shown window hides it; the visible flag
    // below shows it again in its new layer.
    topMost_ = f.topMost;
    setWindowFlags(flagsFor(topMost_));
  }
  SyncWindow(this, f);
  SyncControl(Label1, f.Label1);
  SyncCaption(Label1, f.Label1.caption);
  SyncControl(Label3, f.Label3);
  SyncCaption(Label3, f.Label3.caption);
  SyncControl(Label2, f.Label2);
  SyncCaption(Label2, f.Label2.caption);
  syncBurn();
  if (isVisible() != f.visible) {
    setVisible(f.visible);
    // Raised only on the change to visible; doing it on each pass would keep pulling the window to
    // the front.
    if (f.visible) raise();
  }
}

void ProgressView::closeEvent(QCloseEvent* event) {
  // It has no close box and no logic of its own: only the App hides it.
  event->ignore();
}

// ---------------------------------------------------------------------------
// The ISP tool's console

ConsoleView::ConsoleView() : QPlainTextEdit(nullptr) {
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setObjectName(QStringLiteral("console"));
  setWindowTitle(QStringLiteral("vt5280isp"));
  setReadOnly(true);
  // Bounds the memory of a long run: once 5000 lines are held, each new one pushes out the oldest.
  setMaximumBlockCount(5000);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  resize(480, 220);
}

void ConsoleView::begin(const QWidget* beside) {
  clear();
  // Lets each run place the window afresh. If the window beside it is not visible yet, placed_
  // stays false and Views::sync() tries again.
  placed_ = false;
  placeBeside(beside);
  show();
}

void ConsoleView::append(const std::string& text) {
  // Works on a copy of the cursor moved to the end, so a click or selection by the user does not
  // decide where output lands. insertText() adds the chunk as it is, whereas appendPlainText()
  // would start a new line for each one.
  QTextCursor end = textCursor();
  end.movePosition(QTextCursor::End);
  end.insertText(QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
  setTextCursor(end);
  ensureCursorVisible();
}

// The text is kept until the next begin() clears it.
void ConsoleView::end() { hide(); }

void ConsoleView::placeBeside(const QWidget* window) {
  // Places the window at most once per run, so a console that the user has moved is not pulled
  // back.
  if (placed_ || !window || !window->isVisible()) return;
  QRect r = window->frameGeometry();
  QPoint at(r.right() + 8, r.top());
  if (const QScreen* screen = window->screen()) {
    QRect avail = screen->availableGeometry();
    // Goes to the left side when the right has no room. With a screen area of 0 to 1919 and a
    // window from 1400 to 1799, at.x() is 1807; 1807 + 480 is too far, so the console moves to
    // 1400 - 480 - 8 = 912. It never starts left of the screen area.
    if (at.x() + width() > avail.right()) at.setX(std::max(avail.left(), r.left() - width() - 8));
  }
  move(at);
  placed_ = true;
}

// ---------------------------------------------------------------------------
// Views

Views::Views(App& app, Dispatch dispatch)
    : app_(app),
      dispatch_(std::move(dispatch)),
      main_(std::make_unique<MainWindowView>(app, dispatch_)),
      console_(std::make_unique<ConsoleView>()) {}

// These two views have no parent widget and QPointer does not own them, so they are deleted here;
// a null pointer is harmless.
Views::~Views() {
  delete port_.data();
  delete progress_.data();
}

void Views::sync() {
  // Showing or hiding a window can deliver events that lead back here; the nested call returns at
  // once and leaves the work to the outer one.
  if (syncing_) return;
  syncing_ = true;
  main_->sync();

  // The port dialog's view follows its state object: made when the App
  // creates the dialog, dropped when the App destroys it.
  if (app_.comSet && !port_) port_ = new PortDialogView(app_, dispatch_, describe_);
  if (!app_.comSet && port_) {
    // sync() may be running inside a click handler of this very dialog, so the widget is deleted
    // later from the event loop. port_ is cleared first, so that a new comSet gets a new view.
    PortDialogView* gone = port_;
    port_ = nullptr;
    gone->hide();
    gone->deleteLater();
  }
  if (port_) port_->sync();

  if (app_.form3 && !progress_) progress_ = new ProgressView(app_);
  if (progress_) progress_->sync();
  // Runs after progress_->sync(), which may just have shown the window that the console waits for.
  if (console_->isVisible() && progress_) console_->placeBeside(progress_);
  syncing_ = false;
}

}  // namespace upg::qt
