import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import type { RelayPeer, RouteProfile, RouteProfileKey, RouteSettings } from "../../contract/feature_records";
import { FEATURE_ROUTES } from "../../contract/routes";
import { error_message } from "../../data/messages";
import { useApiMutation } from "../../data/mutation";
import { status_queries } from "../../data/queries";
import { QUERY_KEYS } from "../../data/query_keys";
import { QueryState } from "../../data/QueryState";
import { Badge, Button, EmptyState, InlineError, cx } from "../../ui/atoms";
import { Field, SegmentedControl } from "../../ui/controls";
import { open_external, reveal_in_folder } from "../../ui/external";
import { format_date } from "../../ui/time";
import { PLATFORM_WORDS } from "../../platform_words";
import shared from "../feature.module.css";
import { relay_queries } from "./queries";
import { usePress } from "../../data/use_press";
import { NATIVE_RELAY_STEPS, create_relay_connection } from "./relay_flow";
import { LOAD_WORDS, WIREGUARD_DOWNLOAD_URL, profile_summary, relay_error_text, shown_server } from "./relay_rules";
import styles from "./RelayPage.module.css";

function ServerSection() {
  const servers = useQuery(relay_queries.servers());
  return (
    <section className="lx-section" aria-labelledby="relay-server">
      <h2 id="relay-server">Server</h2>
      <QueryState
        query={servers}
        skeleton_height={48}
        empty={{
          when: (list) => list.length === 0,
          show: (
            <div className={cx(shared.note, shared.noteAttention)}>
              No relay server is set up on your Lomarin server yet.
            </div>
          ),
        }}
      >
        {(list) => {
          const server = shown_server(list)!;
          return (
            <div className={cx("lx-panel", styles.server)}>
              <span className={styles.place}>
                {server.city}, {server.region} ({server.countryCode})
              </span>
              <Badge tone={server.online ? "verified" : "exposed"}>{server.online ? "Online" : "Offline"}</Badge>
              <Badge>{LOAD_WORDS[server.load]}</Badge>
            </div>
          );
        }}
      </QueryState>
    </section>
  );
}

const ROUTE_CONTROLS = [
  {
    key: "tunnel",
    label: "Route",
    options: [
      ["full", "All traffic"],
      ["split", "Keep local network"],
    ],
  },
  {
    key: "dns",
    label: "DNS",
    options: [
      ["filtered", "Block malware"],
      ["plain", "Fast"],
    ],
  },
  {
    key: "ipv6",
    label: "IPv6",
    options: [
      ["block", "Block"],
      ["allow", "Allow"],
    ],
  },
  {
    key: "killSwitch",
    label: "Kill switch",
    options: [
      ["on", "On"],
      ["off", "Off"],
    ],
  },
] as const;

function ProfileCard({
  profile,
  selected,
  customizable,
  onUse,
}: {
  profile: RouteProfile;
  selected: boolean;
  customizable: boolean;
  onUse: () => void;
}) {
  const [open, set_open] = useState(false);
  const client = useQueryClient();
  /** The profile as last saved: a change computed from it keeps every earlier change. */
  const latest = (): RouteProfile =>
    client
      .getQueryData<{ profiles: RouteProfile[] }>(QUERY_KEYS.routeProfiles)
      ?.profiles.find((entry) => entry.key === profile.key) ?? profile;
  const update = useApiMutation({
    route: FEATURE_ROUTES.updateRouteProfile,
    // Built when the change's turn comes, from what the change before it saved.
    request: (change: { key: (typeof ROUTE_CONTROLS)[number]["key"]; value: string } | null) => {
      if (change === null) return { params: { key: profile.key }, body: { settings: null } };
      const next: RouteSettings = { ...latest().settings };
      if (change.key === "killSwitch") next.killSwitch = change.value === "on";
      else (next as Record<string, unknown>)[change.key] = change.value;
      return { params: { key: profile.key }, body: { settings: next } };
    },
    record: () => `route-profile:${profile.key}`,
    apply: (cache, saved) =>
      cache.setQueryData<{ profiles: RouteProfile[]; customizable: boolean }>(QUERY_KEYS.routeProfiles, (old) =>
        old ? { ...old, profiles: old.profiles.map((entry) => (entry.key === saved.key ? saved : entry)) } : old,
      ),
    invalidates: [QUERY_KEYS.routeProfiles],
  });
  const change = (key: (typeof ROUTE_CONTROLS)[number]["key"], value: string) => update.mutate({ key, value });
  const value_of = (key: (typeof ROUTE_CONTROLS)[number]["key"]) =>
    key === "killSwitch" ? (profile.settings.killSwitch ? "on" : "off") : profile.settings[key];
  return (
    <div className={cx(shared.card, selected && styles.selectedCard)}>
      <div className={shared.sectionHead}>
        <span className={shared.cardTitle}>{profile.name}</span>
        <div className={shared.badges}>
          {profile.customized && <Badge tone="protected">Customised</Badge>}
          {selected ? (
            <Badge tone="verified">Selected</Badge>
          ) : (
            <Button size="small" onClick={onUse}>
              Use
            </Button>
          )}
        </div>
      </div>
      <p className="lx-muted">{profile.description}</p>
      <p className={shared.line}>{profile_summary(profile.settings)}</p>
      {customizable && (
        <div className={shared.buttons}>
          <Button size="small" variant="ghost" aria-expanded={open} onClick={() => set_open((v) => !v)}>
            {open ? "Close" : "Adjust"}
          </Button>
          {profile.customized && (
            <Button
              size="small"
              variant="ghost"
              loading={update.isPending && !open}
              onClick={() => update.mutate(null)}
            >
              Reset to default
            </Button>
          )}
        </div>
      )}
      {open && (
        <div className={styles.adjust}>
          {ROUTE_CONTROLS.map((control) => (
            <div key={control.key} className={shared.control}>
              <span className={shared.controlLabel}>{control.label}</span>
              <SegmentedControl
                label={control.label}
                options={control.options.map(([value, label]) => ({ value, label }))}
                value={value_of(control.key)}
                onChange={(value) => change(control.key, value)}
              />
            </div>
          ))}
        </div>
      )}
      {update.isError && <InlineError>{error_message(update.error)}</InlineError>}
    </div>
  );
}

function NewConnection({ profile }: { profile: RouteProfileKey }) {
  const client = useQueryClient();
  const servers = useQuery(relay_queries.servers());
  const wireguard = useQuery(relay_queries.wireguard());
  const [name, set_name] = useState("This PC");
  const server = shown_server(servers.data ?? []);
  const possible = Boolean(server?.online) && name.trim() !== "";
  const creation = usePress({
    run: async (press, input: { serverId: string; label: string }) => {
      try {
        return await create_relay_connection(press, NATIVE_RELAY_STEPS, { ...input, profile });
      } finally {
        await press.session
          .step(() => client.invalidateQueries({ queryKey: QUERY_KEYS.relayPeers }))
          .catch(() => undefined);
      }
    },
  });
  const busy = creation.isPending;
  const error = creation.isError ? relay_error_text(creation.error) : null;
  const saved = creation.data?.kind === "saved" ? creation.data.path : null;

  function create() {
    if (!server || busy) return;
    creation.mutate({ serverId: server.id, label: name.trim() });
  }

  return (
    <section className="lx-section" aria-labelledby="relay-new">
      <h2 id="relay-new">New connection</h2>
      <div className="lx-panel lx-stack">
        {wireguard.data === false && (
          <div className={cx(shared.note, shared.noteAttention)}>
            <span>
              Relay uses the official WireGuard app to create the tunnel.{" "}
              <button
                type="button"
                className="lx-link-button"
                onClick={() => void open_external(WIREGUARD_DOWNLOAD_URL)}
              >
                Get WireGuard for {PLATFORM_WORDS.systemName}
              </button>
            </span>
          </div>
        )}
        <form
          className={shared.rowForm}
          onSubmit={(event) => {
            event.preventDefault();
            if (possible) create();
          }}
        >
          <Field
            label="Name for this connection"
            value={name}
            maxLength={40}
            onChange={(e) => set_name(e.target.value)}
          />
          <Button type="submit" variant="primary" className={styles.createButton} disabled={!possible} loading={busy}>
            Create connection
          </Button>
        </form>
        {error && <InlineError>{error}</InlineError>}
        {saved && (
          <div className={cx(shared.note, shared.noteVerified)} role="status">
            <span>
              Saved your connection file. Open WireGuard, choose Import tunnel(s) from file, select it and press
              Activate.{" "}
              <button type="button" className="lx-link-button" onClick={() => void reveal_in_folder(saved)}>
                Show file
              </button>
            </span>
            <span>The file contains this connection’s private key. Keep it on this PC and don’t share it.</span>
          </div>
        )}
      </div>
    </section>
  );
}

function ConnectionRow({ peer }: { peer: RelayPeer }) {
  const revoke = useApiMutation({
    route: FEATURE_ROUTES.revokeRelayPeer,
    request: () => ({ params: { id: peer.id } }),
    record: () => `relay-peer:${peer.id}`,
    invalidates: [QUERY_KEYS.relayPeers],
  });
  return (
    <li>
      <div className="lx-grow">
        <div className={shared.cardTitle}>{peer.label}</div>
        <div className={shared.line}>
          {peer.ipv4}, created {format_date(peer.createdAt)}
        </div>
        {revoke.isError && <InlineError>{error_message(revoke.error)}</InlineError>}
      </div>
      <Button size="small" variant="ghost" loading={revoke.isPending} onClick={() => revoke.mutate()}>
        Revoke
      </Button>
    </li>
  );
}

export default function RelayPage() {
  const profiles = useQuery(relay_queries.profiles());
  const peers = useQuery(status_queries.relay_peers());
  const [selected, set_selected] = useState<RouteProfileKey>("standard");
  return (
    <div className="lx-page">
      <header className="lx-page-header">
        <div>
          <h1>Relay and routes</h1>
          <p>
            Send your traffic through your Lomarin server, so websites and networks see the server instead of your
            connection. Relay changes your network path; it does not make you anonymous to services you sign in to.
          </p>
        </div>
      </header>
      <ServerSection />
      <section className="lx-section" aria-labelledby="relay-profiles">
        <h2 id="relay-profiles">Route profile</h2>
        <QueryState query={profiles} skeleton_height={160}>
          {(data) => (
            <div className={shared.cards}>
              {data.profiles.map((profile) => (
                <ProfileCard
                  key={profile.key}
                  profile={profile}
                  selected={profile.key === selected}
                  customizable={data.customizable}
                  onUse={() => set_selected(profile.key)}
                />
              ))}
            </div>
          )}
        </QueryState>
      </section>
      <NewConnection profile={selected} />
      <section className="lx-section" aria-labelledby="relay-peers">
        <h2 id="relay-peers">Your connections</h2>
        <QueryState
          query={peers}
          skeleton_height={80}
          empty={{
            when: (data) => data.peers.length === 0,
            show: (
              <div className="lx-panel">
                <EmptyState title="No connections yet" description="Create one above and import it into WireGuard." />
              </div>
            ),
          }}
        >
          {(data) => (
            <div className={shared.listPanel}>
              <ul className="lx-list" aria-label="Your connections">
                {data.peers.map((peer) => (
                  <ConnectionRow key={peer.id} peer={peer} />
                ))}
              </ul>
            </div>
          )}
        </QueryState>
      </section>
    </div>
  );
}
