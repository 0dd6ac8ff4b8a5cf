#include "module/UCrearPrograma.h"

#include "module/CrearObjeto.h"

#include "amountwords/UMontoEscrito.h"

#include "lookup/DLLUFORM.h"
#include "querydesign/DGnRelac.h"
#include "screen/UGnPplad.h"
#include "templates/DGnPplad.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

namespace {

using plantillas::CrearObjeto;
using plantillas::LiberarObjeto;

// The form and the dialog are embedded in the host's windows; if the host destroyed one with
// its own window, the reference must not be freed again.
QPointer<QWidget> gVigilaForma, gVigilaCaptura;
ui::TfrmFormaMaestro* gFormaTamano = nullptr;

template <class T> void CerrarYLiberar(T*& ref, QPointer<QWidget>& vigia) {
    if (ref && !vigia) {
        ref = nullptr; // already destroyed by its parent
        return;
    }
    if (ref) ref->close();
    LiberarObjeto(ref);
}

} // namespace

WId UCrearPrograma() {
    CrearObjeto(DtmGnPplad);
    CrearObjeto(DtmGnRelac);
    DtmGnRelac->DataModuleCreate();

    CrearObjeto(FrmGnPplad);
    gVigilaForma = FrmGnPplad;
    try {
        FrmGnPplad->FormCreate();
    } catch (...) {
        // A form whose creation failed is not kept: nothing may use its connection afterwards.
        DtmGnPplad->SetConnection(nullptr);
        DtmGnRelac->SetConnection(nullptr);
        LiberarObjeto(FrmGnPplad);
        throw;
    }
    gFormaTamano = FrmGnPplad;

    CrearObjeto(Captura);
    gVigilaCaptura = Captura;
    Captura->FormCreate();

    return FrmGnPplad->winId();
}

void LiberarPrograma() {
    gFormaTamano = nullptr;
    CerrarYLiberar(Captura, gVigilaCaptura);
    CerrarYLiberar(FrmGnPplad, gVigilaForma);
    LiberarObjeto(DtmGnRelac);
    LiberarObjeto(DtmGnPplad);
    // The currency words are the unit's own state: a later load reads them again for its company.
    LiberarTextosMonto();
    // Deferred deletions of the freed widgets run now, while the module's code is still loaded.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

ui::TfrmFormaMaestro* FormaTamano() {
    return gFormaTamano;
}

int ObjetosCreados() {
    return (DtmGnPplad ? 1 : 0) | (DtmGnRelac ? 2 : 0) | (FrmGnPplad ? 4 : 0) | (Captura ? 8 : 0);
}
