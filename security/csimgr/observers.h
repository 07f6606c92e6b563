// The process-wide list of observers of logins and logouts.
#ifndef QLCSIMGR_OBSERVERS_H
#define QLCSIMGR_OBSERVERS_H

#include <qlsecurity/ICsiObservable.h>

namespace csimgr {

// Appends (the same observer may be added more than once).
QXRESULT addObserver(IQXUnknown* observer);
// Takes out the first registration; a failure, and no change, when the
// observer is not in the list.
QXRESULT removeObserver(IQXUnknown* observer);
// Tells every observer that answers IQXSecurityObserver, in list order.
// The walk runs over a snapshot outside the list's mutex, so observers may
// add and remove observers while told. They see the entity without its
// "password" credential.
void notifyObservers(uint32_t event, IQXEntity* entity, void* reserved, QXRESULT result);
// Forgets the whole list.
void dropObservers();
// Makes the list's mutex; run when the library loads.
void prepareObservers();

}  // namespace csimgr

#endif  // QLCSIMGR_OBSERVERS_H
