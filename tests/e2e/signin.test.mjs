// The sign-in screens in the real program against the stand-in vendor service on the loopback
// interface: create an account, sign out, sign in with a second factor, reset a password, and the
// server's error texts for a taken address and a wrong password.
import { test } from "node:test";
import assert from "node:assert/strict";
import { withApp } from "./harness/app.mjs";
import { use_standin } from "./harness/standin.mjs";
import { click, fill, see, until } from "./harness/page.mjs";

const PASSWORD = "violet tundra marble harbor";
const NEW_PASSWORD = "amber glacier violin lantern";

const standin = use_standin();

const standin_call = (method, path, body) => standin.call(method, path, body);

// ---- driving the page the way a user does: by labels, button names and visible texts ----

const signed_in = (app) =>
  until(app, "the signed-in shell", `return !!document.querySelector('nav[aria-label="Main"]');`);

async function sign_out(app) {
  // The settings screen's sign-out button is not part of this version; sign out through the
  // command it uses and start the page again, as the gate does after a sign-out.
  assert.deepEqual(await app.invoke("auth_logout"), { ok: true, value: null });
  await app.session.execute("window.location.hash = '#/'; window.location.reload();");
  await until(app, "the sign-in screen", `return [...document.querySelectorAll("h1")].some((h) => h.textContent === "Sign in");`);
}

test("create an account, sign out, sign in with a second factor, reset a password", async () => {
  await withApp({ settings: { apiBaseUrl: standin.url } }, async (app) => {
    await app.mainWindow();
    await app.pageReady();
    await see(app, "Continue to your privacy overview.");

    // A new account signs in at once.
    await click(app, "Create an account");
    await fill(app, "Email", "new.person@example.com");
    await fill(app, "New password", PASSWORD);
    await fill(app, "Repeat password", PASSWORD);
    await click(app, "Create account");
    await signed_in(app);
    const status = await app.invoke("auth_status");
    assert.equal(status.value.signedIn, true);
    assert.equal(status.value.email, "new.person@example.com");
    await app.screenshot("program-signed-in");

    // The same address again: the server refuses it and the page says why.
    await sign_out(app);
    await click(app, "Create an account");
    await fill(app, "Email", "new.person@example.com");
    await fill(app, "New password", PASSWORD);
    await fill(app, "Repeat password", PASSWORD);
    await click(app, "Create account");
    await see(app, "An account with this email already exists. Sign in instead.");
    await app.screenshot("program-email-taken");

    // A wrong password.
    await click(app, "I already have an account");
    await fill(app, "Email", "new.person@example.com");
    await fill(app, "Password", "not the password");
    await click(app, "Sign in");
    await see(app, "That email and password don’t match an account.");

    // An account with the second factor on: the page asks for the code and signs in with it.
    await standin_call("POST", "/__standin/users", { email: "two.step@example.com", password: PASSWORD, twoFactor: true });
    await fill(app, "Email", "two.step@example.com");
    await fill(app, "Password", PASSWORD);
    await click(app, "Sign in");
    await see(app, "Two-step sign-in");
    await fill(app, "Authenticator code", "000000");
    await click(app, "Sign in");
    await see(app, "That code didn’t work.");
    const { code } = await standin_call("GET", "/__standin/totp?email=two.step@example.com");
    await fill(app, "Authenticator code", code);
    await click(app, "Sign in");
    await signed_in(app);
    assert.equal((await app.invoke("auth_status")).value.email, "two.step@example.com");

    // A reset code from support sets a new password; the old one stops working.
    await sign_out(app);
    const { token } = await standin_call("POST", "/__standin/reset-token", { email: "new.person@example.com" });
    await click(app, "Forgot password?");
    await fill(app, "Reset code", token);
    await fill(app, "New password", NEW_PASSWORD);
    await fill(app, "Repeat password", NEW_PASSWORD);
    await click(app, "Set new password");
    await see(app, "Password changed. Sign in with your new password.");
    await fill(app, "Email", "new.person@example.com");
    await fill(app, "Password", PASSWORD);
    await click(app, "Sign in");
    await see(app, "That email and password don’t match an account.");
    await fill(app, "Password", NEW_PASSWORD);
    await click(app, "Sign in");
    await signed_in(app);
  });
});
