// The real program against the stand-in vendor service: a mailbox wizard whose presets cannot be
// read says so and can still be closed from the keyboard, with the focus back on the button that
// opened it; once the presets can be read again, the wizard offers the mailboxes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { withApp } from "./harness/app.mjs";
import { use_standin } from "./harness/standin.mjs";
import { click, fill, see, until } from "./harness/page.mjs";

const PASSWORD = "violet tundra marble harbor";
const standin = use_standin();
const WIZARD = '[aria-label="Connect a mailbox"][role="group"]';

/**
 * Makes the native side's answer to "mail_presets" a failure, in the page only: the bridge hands
 * every command to the window's message handler, and this stands in front of it for that one
 * command. `on` false lets the command through again.
 */
async function fail_presets(app, on) {
  await app.session.execute(
    `const handler = window.webkit.messageHandlers.lomarin;
     if (!handler.__real) handler.__real = handler.postMessage.bind(handler);
     handler.postMessage = arguments[0]
       ? (text) => JSON.parse(text).cmd === "mail_presets"
           ? Promise.resolve(JSON.stringify({ ok: false, error: { code: "INTERNAL", retryable: false } }))
           : handler.__real(text)
       : handler.__real;`,
    on,
  );
}

/** Presses a key on the element `xpath` finds, as the keyboard does (WebDriver's element keys). */
async function press(app, xpath, key) {
  const found = await app.session.request("POST", "/element", { using: "xpath", value: xpath });
  const element = Object.values(found)[0];
  await app.session.request("POST", `/element/${element}/value`, { text: key });
}

const focused_text = (app) => app.session.execute("return document.activeElement?.textContent ?? null;");

test("a mailbox wizard whose presets failed is closed from the keyboard", async () => {
  const email = "wizard.way.out@example.com";
  await standin.call("POST", "/__standin/users", { email, password: PASSWORD });
  await withApp({ settings: { apiBaseUrl: standin.url } }, async (app) => {
    await app.mainWindow();
    await app.pageReady();
    await fill(app, "Email", email);
    await fill(app, "Password", PASSWORD);
    await click(app, "Sign in");
    await until(app, "the signed-in shell", `return !!document.querySelector('nav[aria-label="Main"]');`);
    await app.session.execute("window.location.hash = '#/connections';");
    await see(app, "No mailbox connected");

    await fail_presets(app, true);
    await click(app, "Connect a mailbox");
    await see(app, "Something went wrong on Lomarin’s side.");
    await app.screenshot("wizard-way-out-presets-failed");
    await press(app, `//div[@role="group"][@aria-label="Connect a mailbox"]//button[normalize-space()="Cancel"]`, "\uE007");
    await until(app, "the wizard to close", `return !document.querySelector(arguments[0]);`, WIZARD);
    assert.equal(await focused_text(app), "Connect a mailbox");

    // The failure was the presets' own: with them back, the wizard opened again offers the mailboxes.
    await fail_presets(app, false);
    await click(app, "Connect a mailbox");
    await see(app, "Which mailbox?");
    await see(app, "Other (IMAP)");
  });
});
