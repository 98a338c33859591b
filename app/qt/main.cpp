// quorvel on Linux: start, the window, the event loop, end.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <exception>
#include <string>
#include <vector>

#include "system/Process.h"
#include "Unit1.h"
#include "request/Request.h"

int main(int argc, char** argv) {
  // Qt's warnings go to standard error: never into a file the program opens.
  if (!KeepStandardStreamsOpen()) return 2;
  QApplication application(argc, argv);
  InstallInterruptStop();
  application.setApplicationName(ApplicationTitleText());
  application.setWindowIcon(QIcon(QStringLiteral(":/qt/quorvel.png")));
  // The window's own texts, and Qt's in its dialogs, in the user's language
  // where there is a translation.
  InstallTranslations(application);
  // A process that can run no request (a width of vector unit asked for
  // that cannot be had): nothing runs.
  if (!RunRefusal().empty()) {
    QMessageBox::critical(nullptr, ApplicationTitleText(), QString::fromStdString(RunRefusal()) + QLatin1Char('.'));
    return 1;
  }
  try {
    TForm1 form;
    form.show();
    // Files handed over by the file manager ("Open with") are taken as a drop,
    // their names byte for byte as the file system has them (QApplication has
    // taken out the arguments that were its own).
    const std::vector<std::string> files(argv + 1, argv + argc);
    if (!files.empty()) QTimer::singleShot(0, &form, [&form, files] { form.StartDrop(files); });
    return application.exec();
  } catch (const std::exception& error) {
    QMessageBox::critical(nullptr, ApplicationTitleText(), QString::fromUtf8(error.what()) + QLatin1Char('.'));
    return 1;
  }
}
