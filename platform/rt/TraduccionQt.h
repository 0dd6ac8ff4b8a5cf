#pragma once
// Qt's own texts (the file, print, page set-up and colour dialogs, the standard buttons) in
// Spanish, from the system's Qt translations. Once per process, whoever asks first (the host, or
// the module under a host that did not); false when the translations are not installed.
namespace morvik {

bool InstalarTraduccionesQt();

} // namespace morvik
