#pragma once

class QObject;

/// Installs Qt's own Korean texts (qtbase_ko.qm: the app menu's Hide and
/// Quit, standard buttons, text-field menus), from the bundle's
/// Resources/translations where there is one, else from Qt's translations.
/// Called before any menu is built: Qt names the app menu's items from the
/// translation in place when the menu bar is first set up. False when no
/// file was found (the texts stay English).
bool hostInstallQtTranslation(QObject* owner);
