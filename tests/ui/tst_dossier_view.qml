import QtQuick
import QtQuick.Controls
import QtTest
import Zentova.Tournees

// The dossier detail screen driven through its items: the GENERAL tab for rows with and without a plate
// (and a cancelled one), the DETAILS tab with its contacts and the absence switch, the error state, the
// notification dialog, names and the keyboard path. The runner has no API server: the detail is handed to
// the screen as a row, after its own load has failed for want of an API address.
TestCase {
    id: test
    name: "DossierView"
    when: windowShown
    width: 900
    height: 760
    visible: true

    Component {
        id: dossierView
        DossierView {
            width: test.width
            height: test.height
            dossier: "A24-118752"
            auth: testAuth
        }
    }

    function init() {
        testSupport.clearPrefs();
        testSupport.clearWarnings();
    }

    function cleanup() {
        compare(testSupport.warnings().filter(w => w.indexOf("DossierView") >= 0), []);
    }

    function find(root, name) {
        if (!root)
            return null;
        if (root.objectName === name)
            return root;
        const kids = root.children || [];
        for (let i = 0; i < kids.length; ++i) {
            const found = find(kids[i], name);
            if (found)
                return found;
        }
        if (root.contentItem && root.contentItem !== root) {
            const found = find(root.contentItem, name);
            if (found)
                return found;
        }
        return null;
    }

    function findAll(root, name, out) {
        if (!root)
            return out;
        if (root.objectName === name && root.visible)
            out.push(root);
        const kids = root.children || [];
        for (let i = 0; i < kids.length; ++i)
            findAll(kids[i], name, out);
        return out;
    }

    function open(row) {
        const view = createTemporaryObject(dossierView, test);
        verify(view);
        tryCompare(view.page, "loading", false, 10000);
        if (row)
            view.page.showRow(row);
        waitForRendering(view);
        return view;
    }

    function sectionTitle(view, name) {
        return find(find(view, name), "sectionTitle").text;
    }

    function test_loadError() {
        const view = createTemporaryObject(dossierView, test);
        // The bar's actions wait for the load.
        verify(view.page.loading);
        verify(find(view, "loadingIndicator").visible);
        compare(find(view, "photoButton").enabled, false);
        compare(find(view, "refreshButton").enabled, false);
        tryCompare(view.page, "loading", false, 10000);
        verify(find(view, "photoButton").enabled);
        compare(find(view, "screenTitle").text, "A24-118752");
        const error = find(view, "errorText");
        verify(error.visible);
        compare(error.text, "Exception: API non configurée : api_url manquant (Paramètres).");
        compare(find(view, "content").visible, false);
        compare(find(view, "emptyText").visible, false);
        // Refresh tries again and ends the same way, without leaving the spinner on.
        const refresh = find(view, "refreshButton");
        verify(refresh.enabled);
        mouseClick(refresh);
        tryCompare(view.page, "loading", false, 10000);
        verify(error.visible);
        compare(find(view, "loadingIndicator").visible, false);
    }

    function test_general_data() {
        return [
            { tag: "with a plate", row: { Numero_Mission: "A24-118752", Immat: "FG-456-HJ", Marque: "Renault",
                    Modele: "Clio", Mandant: "AXA", Montant_Reparation_TTC: "1 250,00" },
                car: "FG-456-HJ", vehicleSection: "FG-456-HJ", vehicle: "Renault Clio", company: "AXA",
                alerts: [], threshold: "1 250,00" },
            { tag: "cancelled, no plate", row: { Numero_Mission: "A24-1", Marque: "Peugeot", Modele: "208",
                    Code_Etat: " annule " },
                car: "Peugeot 208", vehicleSection: "VÉHICULE", vehicle: "Peugeot 208", company: "COMPAGNIE",
                alerts: ["Dossier annulé"], threshold: "--" },
            { tag: "nothing known", row: { Numero_Mission: "A24-2" },
                car: "", vehicleSection: "VÉHICULE", vehicle: "-", company: "COMPAGNIE", alerts: [], threshold: "--" }
        ];
    }

    function test_general(data) {
        const view = open(data.row);
        verify(find(view, "generalTab").visible);
        compare(find(view, "detailsTab").visible, false);
        compare(find(view, "carTitle").text, data.car);
        compare(find(view, "carTitle").font.bold, true);
        compare(sectionTitle(view, "vehicleSection"), data.vehicleSection);
        compare(find(view, "vehicleText").text, data.vehicle);
        compare(sectionTitle(view, "companySection"), data.company.toUpperCase());
        compare(sectionTitle(view, "alertSection"), "ALERTES");
        compare(findAll(view, "alertText", []).map(a => a.text), data.alerts);
        compare(find(view, "noAlert").visible, data.alerts.length === 0);
        const facts = find(view, "factsCard");
        const threshold = find(find(facts, "line_Seuil Cie Rép."), "lineValue");
        compare(threshold.text, data.threshold);
        compare(threshold.font.bold, true);
        compare(find(find(facts, "line_Lieu d’expertise"), "lineValue").font.bold, false);
    }

    function test_details() {
        const view = open({ Numero_Mission: "A24-118752", Nom_Reparateur: "Garage Duval", CP_Reparateur: "69003",
            Lese_Nom: "Martin", Lese_Ville: "Lyon", Lese_Adresse1: "3 rue Neuve", Lese_CP: "69001" });
        mouseClick(find(view, "tab_DETAILS"));
        tryCompare(view.page, "tab", 1);
        verify(find(view, "detailsTab").visible);
        compare(find(view, "generalTab").visible, false);
        const notify = find(view, "notifyButton");
        compare(notify.text, "Véhicule vu — envoyer mail");
        verify(notify.enabled);
        compare(find(view, "notifyNote").text, "Envoie POST /notification (dossier + site + initiale + commentaire).");
        compare(find(view, "absentSubtitle").text, "Sera ignoré dans l’itinéraire MAP");
        compare(sectionTitle(view, "repairerSection"), "RÉPARATEUR");
        compare(sectionTitle(view, "insuredSection"), "ASSURÉ");
        const repairer = find(view, "repairerCard");
        compare(find(repairer, "contactName").text, "Garage Duval");
        compare(find(repairer, "contactTown").visible, false);
        compare(find(repairer, "contactAddress").text, "69003");
        const insured = find(view, "insuredCard");
        compare(find(insured, "contactName").text, "Martin");
        compare(find(insured, "contactTown").text, "Lyon");
        compare(find(insured, "contactAddress").text, "3 rue Neuve, 69001 Lyon");
        mouseClick(find(view, "tab_GENERAL"));
        tryCompare(view.page, "tab", 0);
        verify(find(view, "generalTab").visible);
    }

    // The switch shows the change at once; with no API address the request fails and it goes back.
    function test_absenceSwitch() {
        const view = open({ Numero_Mission: "A24-118752" });
        view.page.tab = 1;
        const toggle = find(view, "absentSwitch");
        compare(toggle.Accessible.name, "Véhicule absent");
        compare(toggle.checked, false);
        const shown = [];
        const follow = () => shown.push(view.page.absent);
        view.page.detailChanged.connect(follow);
        mouseClick(toggle);
        tryCompare(toggle, "checked", false, 10000);
        view.page.detailChanged.disconnect(follow);
        compare(shown, [true, false]);
    }

    function test_notificationDialog() {
        const view = open({ Numero_Mission: "A24-118752" });
        view.page.tab = 1;
        const dialog = view.notifyDialog;
        mouseClick(find(view, "notifyButton"));
        tryCompare(dialog, "opened", true);
        compare(dialog.title, "Véhicule vu — envoyer mail");
        compare(find(dialog.contentItem, "notifyDossier").text, "Dossier: A24-118752");
        const field = find(dialog.contentItem, "commentField");
        compare(field.Accessible.name, "Commentaire (optionnel)");
        verify(field.activeFocus);
        keyClick("a");
        keySequence("Return");
        keyClick("b");
        compare(field.text, "a\nb");
        const cancel = find(dialog.footer, "notifyCancel");
        const send = find(dialog.footer, "notifySend");
        compare(cancel.text, "Annuler");
        compare(send.text, "Envoyer");
        // Tab leaves the field for the buttons.
        keyClick(Qt.Key_Tab);
        verify(cancel.activeFocus);
        keyClick(Qt.Key_Tab);
        verify(send.activeFocus);

        const started = signalSpy.createObject(test, { target: view.page, signalName: "notifyingChanged" });
        mouseClick(cancel);
        tryCompare(dialog, "visible", false);
        compare(started.count, 0);

        mouseClick(find(view, "notifyButton"));
        tryCompare(dialog, "opened", true);
        compare(field.text, "");
        mouseClick(send);
        tryCompare(dialog, "visible", false);
        tryVerify(() => started.count >= 2, 10000);
        compare(view.page.notifying, false);
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }

    // Every control is named and reached by Tab, in the order of the screen.
    function test_namesAndTabOrder() {
        const view = open({ Numero_Mission: "A24-118752" });
        view.page.tab = 1;
        waitForRendering(view);
        const expected = {
            backButton: "Retour", photoButton: "Prendre une photo", refreshButton: "Actualiser",
            notifyButton: "Véhicule vu — envoyer mail", absentSwitch: "Véhicule absent",
            tab_GENERAL: "GENERAL", tab_DETAILS: "DETAILS"
        };
        for (const name in expected)
            compare(find(view, name).Accessible.name, expected[name], name);
        find(view, "backButton").forceActiveFocus(Qt.TabFocusReason);
        const order = [];
        for (let i = 0; i < 7; ++i) {
            const item = test.Window.activeFocusItem;
            order.push(item ? item.objectName : "");
            verify(item && item.visualFocus, "focus shown on " + order[i]);
            keyClick(Qt.Key_Tab);
        }
        compare(order, ["backButton", "photoButton", "refreshButton", "notifyButton", "absentSwitch", "tab_GENERAL",
            "tab_DETAILS"]);
    }
}
