import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import AccountsPage from "../../src/screens/accounts/AccountsPage";
import ConnectionsPage from "../../src/screens/connections/ConnectionsPage";
import { AT, bridge, id, type Handler } from "./screen_harness";

afterEach(() => {
  delete window.__LOMARIN__;
});

function show(element: ReactNode) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <MemoryRouter>{element}</MemoryRouter>
    </QueryClientProvider>,
  );
}

const unavailable = () => Promise.reject({ code: "SERVICE_UNAVAILABLE", retryable: true });

describe("a list that failed is said to have failed, not shown as empty", () => {
  it("Verified accounts: failed groups leave no group choice that would read No group", async () => {
    const routes: Record<string, Handler> = {
      "accounts.list": () => ({
        accounts: [
          {
            id: id(1),
            provider: "github",
            handle: "ana",
            profileUrl: "https://github.com/ana",
            groupId: id(9),
            verifiedAt: AT,
            verificationMethod: "bio_code",
          },
        ],
      }),
      "accounts.providers": () => ({ providers: [] }),
      "groups.list": unavailable,
    };
    bridge({}, routes);
    show(<AccountsPage />);
    const list = await screen.findByRole("list", { name: "Your accounts" });
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Lomarin couldn’t load your identity groups, so accounts can’t be moved between them now.",
    );
    expect(within(list).queryByRole("combobox")).toBeNull();

    routes["groups.list"] = () => ({ groups: [{ id: id(9), name: "Work", kind: "work" }], separations: [] });
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    const choice = await within(list).findByRole("combobox", { name: "Group for ana" });
    expect(choice).toHaveDisplayValue("Work");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("Connections: unread local records don't make a mailbox read on another PC", async () => {
    const commands: Record<string, Handler> = { mail_local: unavailable };
    bridge(commands, {
      "connections.list": () => ({
        browsers: [],
        mailboxes: [
          {
            id: id(1),
            address: "ann@example.com",
            provider: "imap",
            authMethod: "app_password",
            deviceId: null,
            verifiedAt: AT,
            lastScanAt: null,
            openFindings: 0,
          },
        ],
      }),
      "connections.findings.list": () => ({ findings: [] }),
    });
    show(<ConnectionsPage />);
    const row = (await screen.findByText("ann@example.com")).closest("li")!;
    expect(
      await screen.findByText(/Lomarin couldn’t read which mailboxes are checked on this PC\./u),
    ).toBeInTheDocument();
    expect(row).toHaveTextContent("App password. Not checked yet.");
    expect(row).not.toHaveTextContent("Read on another PC");

    commands.mail_local = () => ({ mailboxes: [{ id: id(1), lastScanAt: null, lastError: null }] });
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(row).toHaveTextContent("App password. Read on this PC. Not checked yet."));
    expect(within(row).getByRole("button", { name: "Check now" })).toBeInTheDocument();
  });
});
