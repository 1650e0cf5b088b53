// The controls of the main window: pages, positions, sizes, captions and connections.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QIntValidator>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/DownLoadComboBox.h"
#include "app/DownLoaderTest.h"
#include "app/ProgressCellDelegate.h"
#include "app/TaskListView.h"

namespace tarvik {

namespace {

constexpr int kClientWidth = 758;
constexpr int kClientHeight = 458;
constexpr int kPageControlHeight = 417;
constexpr int kBottomPanelHeight = 41;
constexpr int kEditHeight = 21;
constexpr int kSpinEditWidth = 121;
// The largest overall speed limit the field takes, in KiB a second: 1 GiB a second.
constexpr int kMaxSpeedKiB = 1024 * 1024;
// The up-downs of the option fields go up to this, as they always have.
constexpr int kMaxSpinValue = 32767;
// The largest read block the Buffer Size field takes: 16 MiB, well above any useful one.
constexpr int kMaxBatchSize = 16 * 1024 * 1024;

template <class Control>
Control* Place(Control* AControl, const char* AName, int AX, int AY, int AWidth, int AHeight) {
  AControl->setObjectName(QLatin1String(AName));
  AControl->setGeometry(AX, AY, AWidth, AHeight);
  return AControl;
}

QLabel* AddLabel(QWidget* AParent, const QString& AText, int AX, int AY, int AWidth) {
  auto* label = new QLabel(AText, AParent);
  label->setGeometry(AX, AY, AWidth, kEditHeight);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

QLineEdit* AddEdit(QWidget* AParent, const char* AName, int AX, int AY, int AWidth) {
  return Place(new QLineEdit(AParent), AName, AX, AY, AWidth, kEditHeight);
}

QLineEdit* AddPasswordEdit(QWidget* AParent, const char* AName, int AX, int AY, int AWidth) {
  QLineEdit* edit = AddEdit(AParent, AName, AX, AY, AWidth);
  edit->setEchoMode(QLineEdit::Password);
  return edit;
}

// Ports are typed as decimal digits up to 65535; anything else cannot be entered.
QLineEdit* AddPortEdit(QWidget* AParent, const char* AName, int AX, int AY) {
  QLineEdit* edit = AddEdit(AParent, AName, AX, AY, 47);
  edit->setValidator(new QIntValidator(1, 65535, edit));
  edit->setText(QStringLiteral("0"));
  return edit;
}

// An edit with its attached up-down: one spin box.
QSpinBox* AddSpinEdit(QWidget* AParent, const char* AName, int AX, int AY, int AWidth, int AMinimum,
                      int AMaximum) {
  auto* spin = Place(new QSpinBox(AParent), AName, AX, AY, AWidth, kEditHeight);
  spin->setRange(AMinimum, AMaximum);
  spin->setValue(AMinimum);
  return spin;
}

QPushButton* AddButton(QWidget* AParent, const char* AName, const QString& ACaption, int AX, int AY,
                       int AWidth = 72, int AHeight = 22) {
  return Place(new QPushButton(ACaption, AParent), AName, AX, AY, AWidth, AHeight);
}

QPlainTextEdit* AddMemo(QWidget* AParent, const char* AName, int AX, int AY, int AWidth,
                        int AHeight) {
  auto* memo = Place(new QPlainTextEdit(AParent), AName, AX, AY, AWidth, AHeight);
  memo->setReadOnly(true);
  return memo;
}

}  // namespace

// Builds the whole widget tree of the window. ConnectControls uses every control made here, so
// this must run before it. Any default set here (spin values, the checked Passive FTP box)
// therefore runs no handler and schedules no save.
void TDownLoaderTest::CreateControls() {
  setObjectName(QStringLiteral("DownLoaderTest"));
  setWindowTitle(QStringLiteral("Tarvik"));
  // A fixed dialog-like frame: system menu, minimize and close, no resizing.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  // The size is fixed because every control below sits at an absolute pixel position. Only the
  // tasks page uses a layout.
  setFixedSize(kClientWidth, kClientHeight);
  // The positions below are pixels laid out for an 8-point sans serif at 96 dots per inch.
  QFont windowFont = font();
  // A pixel size rather than a point size keeps text at the size the coordinates assume on any
  // screen. 8 pt at 96 dpi is 8 × 96 / 72 ≈ 10.7 px, rounded to 11.
  windowFont.setPixelSize(11);
  // Children inherit this font unless they set their own, as the credits caption does.
  setFont(windowFont);

  // The order of addTab gives the pages indices 0, 1 and 2.
  PageControl = Place(new QTabWidget(this), "PageControl", 0, 0, kClientWidth, kPageControlHeight);
  PageControl->addTab(CreateTasksPage(), QStringLiteral("Downloading Files"));
  PageControl->addTab(CreateDetailsPage(), QStringLiteral("File Info"));
  // The application's links decide only whether the credits part of the Options page shows.
  PageControl->addTab(CreateOptionsPage(FLinks), QStringLiteral("Options"));
  // The shortcuts and the task menu attach to ListView and tabDetails, so they are built after the
  // pages that create those.
  CreateBottomPanel();
  CreateShortcuts();
  CreateTaskMenu();
}

// Returns the page for addTab, which then owns it.
QWidget* TDownLoaderTest::CreateTasksPage() {
  tabTasks = new QWidget;
  tabTasks->setObjectName(QStringLiteral("tabTasks"));
  // The layout stacks the list over the fixed strip. The list gets whatever height the tab leaves
  // above the 41-pixel strip.
  auto* layout = new QVBoxLayout(tabTasks);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The list starts with zero rows and colProgress + 1 columns. The widths array below is indexed
  // by column number, so this holds only while colURL is 0 and colProgress is 6, matching the
  // seven labels and seven widths.
  ListView = new TTaskListView(0, colProgress + 1, tabTasks);
  ListView->setObjectName(QStringLiteral("ListView"));
  ListView->setHorizontalHeaderLabels({QStringLiteral("URL"), QStringLiteral("Proceed"),
                                       QStringLiteral("Speed"), QStringLiteral("Elapsed"),
                                       QStringLiteral("Remained"), QStringLiteral("Status"),
                                       QStringLiteral("Progress")});
  // The widths add up to 190 + 4 × 75 + 60 + 190 = 740 pixels, within the 758-pixel window.
  const int widths[] = {190, 75, 75, 75, 75, 60, 190};
  for (int column = colURL; column <= colProgress; ++column)
    ListView->setColumnWidth(column, widths[column]);
  // Headers are left-aligned like the cells. With highlighting off, a selected row does not
  // emphasise its header sections.
  ListView->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  ListView->horizontalHeader()->setHighlightSections(false);
  // Row numbers are hidden. Each row is the font's line height plus 6 pixels.
  ListView->verticalHeader()->hide();
  ListView->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  ListView->setShowGrid(true);
  ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Shift- and Ctrl-click, and Ctrl+A, select several tasks for DownLoad, Stop and Delete.
  ListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // No click or key opens a cell editor. Double-click and Enter reach ListViewDblClick and
  // ListViewEnter instead.
  ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView->setWordWrap(false);
  // The list is one stop of the Tab key, as every list is; the arrow keys move between rows.
  ListView->setTabKeyNavigation(false);
  // A right-click emits customContextMenuRequested, which ConnectControls sends on to
  // ShowTaskMenu.
  ListView->setContextMenuPolicy(Qt::CustomContextMenu);
  // URLs dropped on the list become tasks; the window takes the drops before the list does.
  ListView->viewport()->setAcceptDrops(true);
  // The filter and drop acceptance go on the viewport, not on the table, because a scroll area's
  // drag and drop events arrive at its viewport.
  ListView->viewport()->installEventFilter(this);
  // This reads and replaces the list's palette, so it must follow the list's creation.
  ShowSelectionWithoutFocus();
  layout->addWidget(ListView);

  // The strip's fixed height keeps the buttons at y 10 in place. Inside the strip the controls use
  // absolute positions.
  auto* strip = new QWidget(tabTasks);
  strip->setFixedHeight(kBottomPanelHeight);
  layout->addWidget(strip);
  // Four 72-pixel buttons start at x 426, 506, 593 and 673; the last ends at 745.
  btnAdd = AddButton(strip, "btnAdd", QStringLiteral("Add New..."), 426, 10);
  btnDelete = AddButton(strip, "btnDelete", QStringLiteral("Delete"), 506, 10);
  btnDownLoad = AddButton(strip, "btnDownLoad", QStringLiteral("DownLoad"), 593, 10);
  btnStop = AddButton(strip, "btnStop", QStringLiteral("Stop"), 673, 10);
  // In the free space left of the buttons, and after them in the Tab order.
  AddLabel(strip, QStringLiteral("Show"), 8, 10, 34);
  // The combo spans x 42 to 152, clear of Add New at 426.
  cmbStatusFilter = Place(new QComboBox(strip), "cmbStatusFilter", 42, 10, 110, 22);
  // cmbStatusFilterChange casts the current index straight to TTaskStatusFilter, so these names
  // must keep the enum's order. A missing selection (-1) is raised to 0 there.
  cmbStatusFilter->addItems(TaskStatusFilterNames());
  cmbStatusFilter->setToolTip(QStringLiteral("Which tasks the list shows"));
  return tabTasks;
}

// The selection stays as visible when the list loses the focus. The list's palette is made
// anew from the program's whenever the look changes.
void TDownLoaderTest::ShowSelectionWithoutFocus() {
  // Starting from the application palette for the list's class, not the list's current one, means
  // a repeated call never builds on its own earlier changes.
  QPalette palette = QApplication::palette(ListView);
  // Only the highlight colours are copied from the active group into the inactive one; the
  // disabled group stays as it is.
  palette.setColor(QPalette::Inactive, QPalette::Highlight,
                   palette.color(QPalette::Active, QPalette::Highlight));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   palette.color(QPalette::Active, QPalette::HighlightedText));
  ListView->setPalette(palette);
}

// Labels sit at x 5 and are 72 wide, with their fields from x 78. The second column has labels at
// 310 and fields at 366.
QWidget* TDownLoaderTest::CreateDetailsPage() {
  tabDetails = new QWidget;
  tabDetails->setObjectName(QStringLiteral("tabDetails"));
  QWidget* page = tabDetails;

  AddLabel(page, QStringLiteral("URL"), 5, 7, 72);
  // 78 + 667 = 745, the same right edge as the buttons on the tasks page.
  edtURL = AddEdit(page, "edtURL", 78, 7, 667);
  AddLabel(page, QStringLiteral("Save To File"), 5, 32, 72);
  edtFile = AddEdit(page, "edtFile", 78, 32, 667);
  AddLabel(page, QStringLiteral("User Name"), 5, 58, 72);
  edtUser = AddEdit(page, "edtUser", 78, 58, 197);
  AddLabel(page, QStringLiteral("Password"), 310, 58, 55);
  edtPassword = AddPasswordEdit(page, "edtPassword", 366, 58, 197);
  AddLabel(page, QStringLiteral("Priority"), 5, 85, 72);
  // Place is a template over any control, so it takes the raw pointer held by FcmbPriority.
  FcmbPriority = std::make_unique<TDownLoadComboBox>(page);
  Place(FcmbPriority.get(), "FcmbPriority", 78, 85, 197, kEditHeight);
  AddLabel(page, QStringLiteral("Threads"), 310, 84, 55);
  // The thread count runs from 1 to 10 and starts at 1.
  edtThreadCount = AddSpinEdit(page, "edtThreadCount", 366, 84, 182, 1, 10);

  auto* separator = new QFrame(page);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  // The line spans the whole window at y 112, between the priority row (85 + 21 = 106) and the
  // Information label at 120.
  separator->setGeometry(0, 112, kClientWidth, 2);

  AddLabel(page, QStringLiteral("Information"), 5, 120, 200);
  memInfo = AddMemo(page, "memInfo", 5, 141, 372, 120);
  AddLabel(page, QStringLiteral("File Content Preview"), 387, 120, 200);
  memPreview = AddMemo(page, "memPreview", 387, 141, 358, 119);
  AddLabel(page, QStringLiteral("Information Retrieve Log"), 5, 265, 200);
  // The log is 35 pixels high and ends at 321, above the buttons at 332.
  memErrors = AddMemo(page, "memErrors", 5, 286, 740, 35);

  // Get Info and Stop sit at the left; Add New, DownLoad and Cancel at the right. The last of
  // these ends at 672 + 72 = 744.
  btnGetInfo = AddButton(page, "btnGetInfo", QStringLiteral("Get Info"), 6, 332);
  btnStop1 = AddButton(page, "btnStop1", QStringLiteral("Stop"), 85, 332);
  btnAdd1 = AddButton(page, "btnAdd1", QStringLiteral("Add New..."), 512, 332);
  btnDownload1 = AddButton(page, "btnDownload1", QStringLiteral("DownLoad"), 592, 332);
  btnCancel = AddButton(page, "btnCancel", QStringLiteral("Cancel"), 672, 332);
  return tabDetails;
}

// ALinks affects only the credits. The link label and the donation image each show only when their
// own address is not empty.
QWidget* TDownLoaderTest::CreateOptionsPage(const TAppLinks& ALinks) {
  tabOptions = new QWidget;
  tabOptions->setObjectName(QStringLiteral("tabOptions"));
  QWidget* page = tabOptions;

  // The frames come first so that the controls placed over them stay in front.
  Place(new QGroupBox(page), "grpSettings", 6, 10, 736, 207);
  // The credits frame is kept in a member because its visibility follows the links; the settings
  // frame is never touched again.
  grpCredits = Place(new QGroupBox(page), "grpCredits", 9, 239, 736, 121);

  AddLabel(page, QStringLiteral("Output Folder"), 12, 29, 90);
  edtDirectory = AddEdit(page, "edtDirectory", 102, 29, 291);
  AddLabel(page, QStringLiteral("TimeOut, s"), 12, 56, 90);
  // Each field takes only what its setting takes: the time-out, the reconnect delay and the try
  // count must be positive, and the read block has a floor.
  edtTimeOut = AddSpinEdit(page, "edtTimeOut", 102, 56, kSpinEditWidth, 1, kMaxSpinValue);
  AddLabel(page, QStringLiteral("Reconnect After"), 12, 85, 90);
  edtReconnectAfter =
      AddSpinEdit(page, "edtReconnectAfter", 102, 85, kSpinEditWidth, 1, kMaxSpinValue);
  AddLabel(page, QStringLiteral("Preview Count"), 12, 115, 90);
  // Unlike the time-out, reconnect and try fields around it, the preview count may be 0.
  edtPreviewCharCount =
      AddSpinEdit(page, "edtPreviewCharCount", 102, 115, kSpinEditWidth, 0, kMaxSpinValue);
  AddLabel(page, QStringLiteral("Try Count"), 12, 144, 90);
  edtTryCount = AddSpinEdit(page, "edtTryCount", 102, 144, kSpinEditWidth, 1, kMaxSpinValue);
  AddLabel(page, QStringLiteral("Buffer Size"), 12, 173, 90);
  // The ceiling, 16 × 1024 × 1024 = 16777216, lies far above kMaxSpinValue, so this box takes much
  // larger values than its neighbours.
  edtBatchSize =
      AddSpinEdit(page, "edtBatchSize", 102, 173, kSpinEditWidth, kMinBatchSize, kMaxBatchSize);
  // In the free space between the columns, on the last row of the settings.
  AddLabel(page, QStringLiteral("Speed Limit (KB/s)"), 232, 144, 160);
  // The range runs from 0 up to 1048576 KiB a second.
  edtMaxSpeed = AddSpinEdit(page, "edtMaxSpeed", 232, 173, kSpinEditWidth, 0, kMaxSpeedKiB);
  // The special text replaces the number only while the value equals the minimum, 0.
  edtMaxSpeed->setSpecialValueText(QStringLiteral("No limit"));
  chkKindFolders = Place(new QCheckBox(QStringLiteral("Folders by kind"), page), "chkKindFolders",
                         232, 58, 160, 17);
  chkKindFolders->setToolTip(
      QStringLiteral("Put each download into a folder of its kind (Video, Music, Archives, "
                     "Documents, Programs, Other) under the Output Folder"));
  // A click opens TKindFoldersDialog through btnKindFoldersClick; accepting it replaces
  // FKindFolders and saves it.
  btnKindFolders = AddButton(page, "btnKindFolders", QStringLiteral("Kinds..."), 232, 84);

  AddLabel(page, QStringLiteral("HTTP Proxy"), 400, 27, 90);
  edtHttpProxy = AddEdit(page, "edtHttpProxy", 492, 27, 157);
  AddLabel(page, QStringLiteral("Port"), 656, 27, 25);
  // Both port edits start at x 682 and are 47 wide, so they end at 729. That matches the bypass,
  // user and password fields (492 + 237).
  edtHttpPort = AddPortEdit(page, "edtHttpPort", 682, 27);
  AddLabel(page, QStringLiteral("FTP Proxy"), 400, 56, 90);
  edtFtpProxy = AddEdit(page, "edtFtpProxy", 492, 56, 157);
  AddLabel(page, QStringLiteral("Port"), 656, 56, 25);
  edtFtpPort = AddPortEdit(page, "edtFtpPort", 682, 56);
  AddLabel(page, QStringLiteral("Proxy Bypass"), 400, 86, 90);
  edtProxyBypass = AddEdit(page, "edtProxyBypass", 492, 86, 237);
  AddLabel(page, QStringLiteral("Proxy User"), 400, 115, 90);
  edtProxyUser = AddEdit(page, "edtProxyUser", 492, 115, 237);
  AddLabel(page, QStringLiteral("Proxy Password"), 400, 145, 90);
  edtProxyPassword = AddPasswordEdit(page, "edtProxyPassword", 492, 145, 237);
  chkPassiveFTPMode = Place(new QCheckBox(QStringLiteral("Passive FTP Mode"), page),
                            "chkPassiveFTPMode", 493, 173, 150, 17);
  chkPassiveFTPMode->setChecked(true);
  CreateBrowserOption(page);

  lbl1 = Place(new QLabel(QStringLiteral("Credits:"), page), "lbl1", 32, 261, 90, 26);
  // The caption's own Arial at 21 pixels overrides the window's 11-pixel font.
  QFont creditsFont(QStringLiteral("Arial"));
  creditsFont.setPixelSize(21);
  lbl1->setFont(creditsFont);

  // The label's text is the project address itself. Clicks on it are caught by the window's event
  // filter, installed in ConnectControls.
  lbl3 = Place(new QLabel(ALinks.ProjectUrl, page), "lbl3", 128, 283, 400, 17);
  QFont linkFont = lbl3->font();
  linkFont.setBold(true);
  lbl3->setFont(linkFont);
  // The link colour of the palette: navy is unreadable on the dark skin.
  lbl3->setForegroundRole(QPalette::Link);
  lbl3->setCursor(Qt::PointingHandCursor);
  lbl3->setVisible(!ALinks.ProjectUrl.isEmpty());

  // A 3-pixel frame under the link, from x 128 to 529, serves as a coloured line.
  // autoFillBackground paints it with the palette's Window colour, set just below.
  shp1 = Place(new QFrame(page), "shp1", 128, 325, 401, 3);
  shp1->setAutoFillBackground(true);
  QPalette linePalette = shp1->palette();
  linePalette.setColor(QPalette::Window, QColor(128, 0, 128));
  shp1->setPalette(linePalette);

  img1 = Place(new QLabel(page), "img1", 552, 249, 182, 104);
  // The SVG resource is rendered at the label's own size, 182 by 104, so it needs no scaling.
  img1->setPixmap(QIcon(QStringLiteral(":/tarvik/donate.svg")).pixmap(182, 104));
  img1->setAlignment(Qt::AlignCenter);
  img1->setCursor(Qt::PointingHandCursor);
  img1->setToolTip(
      QStringLiteral("If you like software,Click image\n"
                     "Buy me one coffee or beer ,thanks for your support!"));
  img1->setVisible(!ALinks.DonateUrl.isEmpty());

  // Without any address there are no credits to show.
  const bool hasCredits = !ALinks.ProjectUrl.isEmpty() || !ALinks.DonateUrl.isEmpty();
  // Casting the first element makes the braced list deduce QWidget*. The link and the image keep
  // their own visibility from above. With only DonateUrl set, the frame, caption and line show,
  // lbl3 stays hidden and img1 shows.
  for (QWidget* credit : {static_cast<QWidget*>(grpCredits), static_cast<QWidget*>(lbl1), shp1})
    credit->setVisible(hasCredits);
  CreateDesktopOptions(page);
  return tabOptions;
}

// The panel sits right under the page control, at y 417 with height 41, filling the window to 458.
void TDownLoaderTest::CreateBottomPanel() {
  pnlBottom = Place(new QWidget(this), "pnlBottom", 0, kPageControlHeight, kClientWidth,
                    kBottomPanelHeight);
  // The ampersand makes Alt+X press Exit. This button is 24 high, not the default 22.
  btnExit = AddButton(pnlBottom, "btnExit", QStringLiteral("E&xit"), 13, 8, 72, 24);
}

void TDownLoaderTest::CreateShortcuts() {
  // The platform's standard New key (Ctrl+N on common desktops) has the default window context, so
  // it adds a task from any page.
  auto* addTask = new QShortcut(QKeySequence::New, this);
  connect(addTask, &QShortcut::activated, this,
          [this] { RunHandler(&TDownLoaderTest::btnAddClick); });
  // Keys of the task list act only while it has the focus, so edits keep their own.
  auto* deleteTask =
      new QShortcut(QKeySequence::Delete, ListView, nullptr, nullptr, Qt::WidgetShortcut);
  // The key is ignored whenever the Delete button is disabled, so it never does more than the
  // button would.
  connect(deleteTask, &QShortcut::activated, this, [this] {
    if (btnDelete->isEnabled()) RunHandler(&TDownLoaderTest::btnDeleteClick);
  });
  auto* pasteTasks =
      new QShortcut(QKeySequence::Paste, ListView, nullptr, nullptr, Qt::WidgetShortcut);
  connect(pasteTasks, &QShortcut::activated, this,
          [this] { RunHandler(&TDownLoaderTest::AddTasksFromClipboard); });
  // Return and the keypad Enter are separate keys, so each gets its own shortcut to ListViewEnter.
  for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* enter = new QShortcut(QKeySequence(key), ListView, nullptr, nullptr, Qt::WidgetShortcut);
    connect(enter, &QShortcut::activated, this,
            [this] { RunHandler(&TDownLoaderTest::ListViewEnter); });
  }
  // With WidgetWithChildrenShortcut, Escape works while focus is in any field of the File Info
  // page, not only on the page itself.
  auto* cancelTask = new QShortcut(QKeySequence(Qt::Key_Escape), tabDetails, nullptr, nullptr,
                                   Qt::WidgetWithChildrenShortcut);
  connect(cancelTask, &QShortcut::activated, this,
          [this] { RunHandler(&TDownLoaderTest::CancelNewTask); });
}

// The menu of the task list; Open File and Open Containing Folder also have keys of their own
// while the list has the focus.
void TDownLoaderTest::CreateTaskMenu() {
  // Parented to the list, the menu is deleted with it.
  FTaskMenu = new QMenu(ListView);
  FTaskMenu->setObjectName(QStringLiteral("TaskMenu"));
  // Each action calls its handler through RunHandler, and only while the action is enabled. The
  // action pointer is captured; the menu owns the action.
  const auto addAction = [this](const char* AName, const QString& AText, THandler AHandler) {
    QAction* action = FTaskMenu->addAction(AText);
    action->setObjectName(QLatin1String(AName));
    connect(action, &QAction::triggered, this, [this, action, AHandler] {
      if (action->isEnabled()) RunHandler(AHandler);
    });
    return action;
  };
  actDownLoad =
      addAction("actDownLoad", QStringLiteral("DownLoad"), &TDownLoaderTest::btnDownLoadClick);
  // DownLoad is Ctrl+D and Stop is Ctrl+T.
  actDownLoad->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
  actStop = addAction("actStop", QStringLiteral("Stop"), &TDownLoaderTest::btnStopClick);
  actStop->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  // DownLoad and Stop act on the selected tasks from every page.
  for (QAction* action : {actDownLoad, actStop}) {
    // A shortcut works only for a widget the action was added to. Adding the action to the window
    // with window context makes the key work on every page, while the menu shows the same action.
    action->setShortcutContext(Qt::WindowShortcut);
    QWidget::addAction(action);
  }
  actGetInfo =
      addAction("actGetInfo", QStringLiteral("Get Info"), &TDownLoaderTest::btnGetInfoClick);
  FTaskMenu->addSeparator();
  actOpenFile = addAction("actOpenFile", QStringLiteral("Open File"), &TDownLoaderTest::OpenFile);
  // Open File is Ctrl+O and Open Containing Folder is Ctrl+Shift+O.
  actOpenFile->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  actOpenFolder = addAction("actOpenFolder", QStringLiteral("Open Containing Folder"),
                            &TDownLoaderTest::OpenContainingFolder);
  actOpenFolder->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
  actCopyURL = addAction("actCopyURL", QStringLiteral("Copy URL"), &TDownLoaderTest::CopyURL);
  FTaskMenu->addSeparator();
  actDelete = addAction("actDelete", QStringLiteral("Delete"), &TDownLoaderTest::btnDeleteClick);
  actDeleteWithFile = addAction("actDeleteWithFile", QStringLiteral("Delete With File..."),
                                &TDownLoaderTest::DeleteTaskAndFile);
  FTaskMenu->addSeparator();
  actStartAll = addAction("actStartAll", QStringLiteral("Start All"), &TDownLoaderTest::StartAll);
  actStopAll = addAction("actStopAll", QStringLiteral("Stop All"), &TDownLoaderTest::StopAll);
  actRemoveFinished = addAction("actRemoveFinished", QStringLiteral("Remove Finished"),
                                &TDownLoaderTest::RemoveFinished);
  // These two are added to the list with widget context, so Ctrl+O stays free whenever focus is
  // elsewhere.
  for (QAction* action : {actOpenFile, actOpenFolder}) {
    action->setShortcutContext(Qt::WidgetShortcut);
    ListView->addAction(action);
  }
}

// All signal wiring happens here, after CreateControls. Every reaction goes through RunHandler
// rather than calling handlers directly.
void TDownLoaderTest::ConnectControls() {
  connect(PageControl, &QTabWidget::currentChanged, this, [this] {
    // A page that was left shows the values in effect when it comes back.
    ShowOptionsInEffect();
    // ShowOptionsInEffect runs on every page change. PageControlChange is skipped while
    // FIsSwitchingPage is set.
    if (!FIsSwitchingPage) RunHandler(&TDownLoaderTest::PageControlChange);
  });
  connect(ListView, &QTableWidget::customContextMenuRequested, this,
          [this](const QPoint& APosition) { ShowTaskMenu(APosition); });
  connect(ListView, &QTableWidget::itemSelectionChanged, this,
          [this] { RunHandler(&TDownLoaderTest::ListViewChange); });
  connect(ListView, &QTableWidget::cellDoubleClicked, this,
          [this] { RunHandler(&TDownLoaderTest::ListViewDblClick); });
  // The progress column is painted by TProgressCellDelegate from ksProgressBar. The delegate is
  // parented to ListView, so it lives as long as the list.
  ListView->setItemDelegateForColumn(colProgress,
                                     new TProgressCellDelegate(*ksProgressBar, ListView));

  // Add, DownLoad and Stop appear on both pages with the same handler, so each pair of buttons
  // behaves alike.
  const std::pair<QPushButton*, THandler> clicks[] = {
      {btnAdd, &TDownLoaderTest::btnAddClick},
      {btnAdd1, &TDownLoaderTest::btnAddClick},
      {btnDelete, &TDownLoaderTest::btnDeleteClick},
      {btnGetInfo, &TDownLoaderTest::btnGetInfoClick},
      {btnDownLoad, &TDownLoaderTest::btnDownLoadClick},
      {btnDownload1, &TDownLoaderTest::btnDownLoadClick},
      {btnStop, &TDownLoaderTest::btnStopClick},
      {btnStop1, &TDownLoaderTest::btnStopClick},
      {btnCancel, &TDownLoaderTest::btnCancelClick},
      {btnExit, &TDownLoaderTest::btnExitClick},
  };
  connect(cmbStatusFilter, &QComboBox::currentIndexChanged, this,
          [this] { RunHandler(&TDownLoaderTest::cmbStatusFilterChange); });
  connect(edtURL, &QLineEdit::returnPressed, this,
          [this] { RunHandler(&TDownLoaderTest::ConfirmNewTask); });
  connect(chkKindFolders, &QCheckBox::toggled, this,
          [this] { RunHandler(&TDownLoaderTest::chkKindFoldersClick); });
  connect(btnKindFolders, &QPushButton::clicked, this,
          [this] { RunHandler(&TDownLoaderTest::btnKindFoldersClick); });
  // The init-capture copies the member pointer; before C++20 a structured binding cannot be
  // captured by a lambda directly.
  for (const auto& [button, handler] : clicks)
    connect(button, &QPushButton::clicked, this,
            [this, handler = handler] { RunHandler(handler); });

  const std::pair<QLineEdit*, THandler> edits[] = {
      {edtURL, &TDownLoaderTest::edtURLChange},
      {edtFile, &TDownLoaderTest::edtFileChange},
      {edtUser, &TDownLoaderTest::edtUserChange},
      {edtPassword, &TDownLoaderTest::edtPasswordChange},
      {edtDirectory, &TDownLoaderTest::edtDirectoryChange},
      {edtHttpProxy, &TDownLoaderTest::edtHttpProxyChange},
      {edtHttpPort, &TDownLoaderTest::edtHttpPortChange},
      {edtFtpProxy, &TDownLoaderTest::edtFtpProxyChange},
      {edtFtpPort, &TDownLoaderTest::edtFtpPortChange},
      {edtProxyBypass, &TDownLoaderTest::edtProxyBypassChange},
      {edtProxyUser, &TDownLoaderTest::edtProxyUserChange},
      {edtProxyPassword, &TDownLoaderTest::edtProxyPasswordChange},
  };
  // Each field writes into a task or a setting, which is saved soon after.
  const auto runFieldHandler = [this](THandler AHandler) {
    // The handler runs first so the new value reaches the task or setting before the save is
    // scheduled.
    RunHandler(AHandler);
    ScheduleSave();
  };
  // textChanged fires for setText as well as for typing, so filling the fields in code also runs
  // these handlers and schedules a save.
  for (const auto& [edit, handler] : edits)
    connect(edit, &QLineEdit::textChanged, this,
            [runFieldHandler, handler = handler] { runFieldHandler(handler); });

  const std::pair<QSpinBox*, THandler> spins[] = {
      {edtThreadCount, &TDownLoaderTest::edtThreadCountChange},
      {edtTimeOut, &TDownLoaderTest::edtTimeOutChange},
      {edtReconnectAfter, &TDownLoaderTest::edtReconnectAfterChange},
      {edtPreviewCharCount, &TDownLoaderTest::edtPreviewCharCountChange},
      {edtTryCount, &TDownLoaderTest::edtTryCountChange},
      {edtBatchSize, &TDownLoaderTest::edtBatchSizeChange},
      {edtMaxSpeed, &TDownLoaderTest::edtMaxSpeedChange},
  };
  // valueChanged fires on every step of the arrows, and each step schedules a save.
  for (const auto& [spin, handler] : spins)
    connect(spin, &QSpinBox::valueChanged, this,
            [runFieldHandler, handler = handler] { runFieldHandler(handler); });

  connect(chkPassiveFTPMode, &QCheckBox::toggled, this,
          [runFieldHandler] { runFieldHandler(&TDownLoaderTest::chkPassiveFTPModeClick); });
  // The priority handler runs on an index change and again from the combo's close-up callback,
  // whose TObject argument is ignored. Choosing the same entry again still reaches the handler.
  connect(FcmbPriority.get(), &QComboBox::currentIndexChanged, this,
          [runFieldHandler] { runFieldHandler(&TDownLoaderTest::cmbPriorityChange); });
  FcmbPriority->SetOnCloseUp(
      [runFieldHandler](TObject*) { runFieldHandler(&TDownLoaderTest::cmbPriorityChange); });

  // Clicks on the credits link and image reach the window's event filter.
  lbl3->installEventFilter(this);
  img1->installEventFilter(this);
  // A field that loses the focus shows the value in effect: what the user typed may not have
  // been taken (an empty or out-of-range port, a value the spin box corrects).
  for (QWidget* field : std::initializer_list<QWidget*>{
           edtDirectory, edtTimeOut, edtReconnectAfter, edtPreviewCharCount, edtTryCount,
           edtBatchSize, edtMaxSpeed, edtHttpProxy, edtHttpPort, edtFtpProxy, edtFtpPort,
           edtProxyBypass, edtProxyUser, edtProxyPassword})
    field->installEventFilter(this);
}

}  // namespace tarvik
