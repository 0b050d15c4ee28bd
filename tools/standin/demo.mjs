// The demo account's data: an identity graph of about forty items in three identity groups (work,
// gaming, personal), a few earlier scans, and fixes in progress and done. Ids are fixed, so the
// same demo always draws the same graph; times are relative to the service's clock.

export const DEMO_EMAIL = "demo@lomarin.test";
export const DEMO_PASSWORD = "harbor lantern quiet 47";

const DAY_MS = 86_400_000;

/** A fixed id in the UUID form the contract accepts. */
export function demo_id(n) {
  return `d0000000-0000-4000-8000-${n.toString(16).padStart(12, "0")}`;
}

const GROUPS = {
  work: { id: demo_id(9001), name: "Work", kind: "work" },
  gaming: { id: demo_id(9002), name: "Gaming", kind: "gaming" },
  personal: { id: demo_id(9003), name: "Personal", kind: "personal" },
};

// [n, kind, label, group, verification, sensitivity, publicity, provider, url, age in days]
const NODES = [
  [1, "account", "github.com/mira-okafor", "work", "verified", 0.2, "public", "github", "https://github.com/mira-okafor", 60],
  [2, "account", "gitlab.com/mokafor", "work", "verified", 0.2, "public", "gitlab", "https://gitlab.com/mokafor", 58],
  [3, "username", "mira-okafor", "work", "confirmed_by_user", 0.3, "public", null, null, 58],
  [4, "email", "mira.okafor@northwind.dev", "work", "confirmed_by_user", 0.7, "semi_public", null, null, 50],
  [5, "real_name", "Mira Okafor", "work", "confirmed_by_user", 0.6, "public", null, null, 50],
  [6, "profile_link", "northwind.dev/team/mira", "work", "discovered", 0.3, "public", null, "https://northwind.dev/team/mira", 9],
  [7, "account", "dev.to/mira_codes", "work", "discovered", 0.2, "public", "devto", "https://dev.to/mira_codes", 5],
  [8, "location", "Rotterdam, NL", "work", "confirmed_by_user", 0.65, "public", null, null, 40],
  [9, "content", "Conference talk slides", "work", "confirmed_by_user", 0.1, "public", null, null, 40],
  [10, "avatar", "Avatar on GitHub", "work", "confirmed_by_user", 0.3, "public", null, null, 40],
  [11, "account", "steamcommunity.com/id/nightowl_mo", "gaming", "verified", 0.2, "public", "steam", "https://steamcommunity.com/id/nightowl_mo", 55],
  [12, "account", "twitch.tv/nightowl_mo", "gaming", "verified", 0.2, "public", "twitch", "https://twitch.tv/nightowl_mo", 55],
  [13, "username", "nightowl_mo", "gaming", "confirmed_by_user", 0.3, "public", null, null, 55],
  [14, "account", "reddit.com/u/nightowl_mo", "gaming", "discovered", 0.3, "public", "reddit", "https://www.reddit.com/user/nightowl_mo", 3],
  [15, "alias", "NightOwl", "gaming", "confirmed_by_user", 0.2, "public", null, null, 45],
  [16, "avatar", "Avatar on Steam", "gaming", "confirmed_by_user", 0.3, "public", null, null, 45],
  [17, "email", "nightowl.mo@mailbox.example", "gaming", "confirmed_by_user", 0.65, "semi_public", null, null, 45],
  [18, "content", "Speedrun clips", "gaming", "confirmed_by_user", 0.1, "public", null, null, 30],
  [19, "profile_link", "discord.gg/owlnest", "gaming", "discovered", 0.2, "public", null, "http://discord.gg/owlnest", 12],
  [20, "username", "night0wl_mo", "gaming", "discovered", 0.3, "public", null, null, 2],
  [21, "account", "instagram.com/mira.sails", "personal", "verified", 0.3, "public", "instagram", "https://www.instagram.com/mira.sails", 52],
  [22, "account", "pinterest.com/mirasails", "personal", "discovered", 0.2, "public", "pinterest", "https://www.pinterest.com/mirasails", 6],
  [23, "username", "mira.sails", "personal", "confirmed_by_user", 0.3, "public", null, null, 52],
  [24, "real_name", "Mira O.", "personal", "confirmed_by_user", 0.5, "public", null, null, 52],
  [25, "location", "Kralingen sailing club", "personal", "confirmed_by_user", 0.75, "public", null, null, 35],
  [26, "phone", "Mobile number ending 4821", "personal", "confirmed_by_user", 0.9, "semi_public", null, null, 35],
  [27, "email", "mira.sails@mailbox.example", "personal", "confirmed_by_user", 0.7, "semi_public", null, null, 35],
  [28, "avatar", "Avatar on Instagram", "personal", "confirmed_by_user", 0.3, "public", null, null, 35],
  [29, "content", "Holiday photos", "personal", "confirmed_by_user", 0.4, "public", null, null, 30],
  [30, "profile_link", "linktr.ee/mirasails", "personal", "discovered", 0.2, "public", null, "https://linktr.ee/mirasails", 8],
  [31, "broker_record", "PeopleFinder listing", null, "discovered", 0.6, "public", null, "https://peoplefinder.example/mira-okafor", 10],
  [32, "broker_record", "AddressLookup record", null, "discovered", 0.6, "public", null, null, 4],
  [33, "public_reference", "Club newsletter, spring issue", "personal", "confirmed_by_user", 0.2, "public", null, null, 28],
  [34, "location", "Home street (approximate)", null, "discovered", 0.95, "semi_public", null, null, 4],
  [35, "username", "mokafor", "work", "confirmed_by_user", 0.3, "public", null, null, 58],
  [36, "account", "x.com/mira_okafor", "work", "discovered", 0.2, "public", "x", "https://x.com/mira_okafor", 1],
  [37, "content", "Sailing vlog", "personal", "confirmed_by_user", 0.2, "public", null, null, 20],
  [38, "alias", "Mo", "personal", "confirmed_by_user", 0.2, "public", null, null, 40],
  [39, "public_reference", "Hackathon results page", null, "discovered", 0.2, "public", null, "https://hack.example/results", 7],
  [40, "username", "old_blog_mira", null, "dismissed", 0.2, "public", null, null, 30],
];

// [n, from, to, relation, confidence, first seen (days ago, 30 when not given)]
const EDGES = [
  [101, 1, 3, "belongs_to", 0.95],
  [102, 2, 35, "belongs_to", 0.95],
  [103, 3, 35, "similar_username", 0.6],
  [104, 1, 4, "same_email", 0.9],
  [105, 1, 5, "bio_mentions", 0.8],
  [106, 1, 6, "links_to", 0.9, 9],
  [107, 6, 8, "bio_mentions", 0.7, 9],
  [108, 7, 3, "same_username", 0.85, 5],
  [109, 1, 9, "content_reuse", 0.5],
  [110, 1, 10, "belongs_to", 0.9],
  [111, 10, 16, "same_avatar", 0.75, 18],
  [112, 11, 13, "belongs_to", 0.95],
  [113, 12, 13, "same_username", 0.95],
  [114, 14, 13, "same_username", 0.8, 3],
  [115, 12, 15, "alias_of", 0.7],
  [116, 11, 16, "belongs_to", 0.9],
  [117, 12, 17, "same_email", 0.6],
  [118, 12, 18, "content_reuse", 0.5],
  [119, 12, 19, "links_to", 0.8, 12],
  [120, 20, 13, "similar_username", 0.55, 2],
  [121, 21, 23, "belongs_to", 0.95],
  [122, 22, 23, "same_username", 0.9, 6],
  [123, 21, 24, "bio_mentions", 0.7],
  [124, 24, 5, "alias_of", 0.6, 10],
  [125, 21, 25, "bio_mentions", 0.75],
  [126, 21, 28, "belongs_to", 0.9],
  [127, 21, 29, "content_reuse", 0.5],
  [128, 21, 30, "links_to", 0.85],
  [129, 30, 12, "links_to", 0.8, 8],
  [130, 27, 26, "belongs_to", 0.6],
  [131, 31, 5, "broker_lists", 0.8, 10],
  [132, 31, 26, "broker_lists", 0.85, 10],
  [133, 31, 34, "broker_lists", 0.7, 4],
  [134, 32, 27, "broker_lists", 0.6, 4],
  [135, 32, 34, "broker_lists", 0.75, 4],
  [136, 33, 25, "bio_mentions", 0.6],
  [137, 33, 5, "bio_mentions", 0.5],
  [138, 36, 3, "same_username", 0.8, 1],
  [139, 37, 21, "content_reuse", 0.6],
  [140, 38, 5, "alias_of", 0.5],
  [141, 39, 1, "links_to", 0.6, 7],
  [142, 39, 13, "bio_mentions", 0.5, 7],
  [143, 21, 27, "same_email", 0.7, 5],
  [144, 40, 3, "similar_username", 0.4],
];

/** Items that later scans find, one per completed scan, so each scan changes the graph. */
const LATER_FINDINGS = [
  { node: [41, "account", "x.com/nightowl_mo", "gaming", "discovered", 0.2, "public", "x", "https://x.com/nightowl_mo", 0], edges: [[151, 41, 13, "same_username", 0.85]] },
  { node: [42, "profile_link", "about.me/miraokafor", "work", "discovered", 0.3, "public", null, "https://about.me/miraokafor", 0], edges: [[152, 42, 5, "bio_mentions", 0.7], [153, 42, 23, "links_to", 0.6]] },
  { node: [43, "broker_record", "DataBroker One entry", null, "discovered", 0.6, "public", null, null, 0], edges: [[154, 43, 26, "broker_lists", 0.7]] },
];

function make_node([n, kind, label, group, verification, sensitivity, publicity, provider, url, age], now) {
  const seen = new Date(now - age * DAY_MS).toISOString();
  return {
    id: demo_id(n),
    kind,
    label,
    sensitivity,
    publicity,
    groupId: group ? GROUPS[group].id : null,
    verification,
    provider,
    url,
    firstSeenAt: seen,
    lastSeenAt: new Date(now - Math.min(age, 1) * DAY_MS).toISOString(),
  };
}

function make_edge([n, from, to, relation, confidence, first_seen_days = 30], now) {
  return {
    id: demo_id(n),
    from: demo_id(from),
    to: demo_id(to),
    relation,
    confidence,
    firstSeenAt: new Date(now - first_seen_days * DAY_MS).toISOString(),
  };
}

/** The demo graph as it stands now. */
export function demo_graph(now) {
  return {
    nodes: NODES.map((row) => make_node(row, now)),
    edges: EDGES.map((row) => make_edge(row, now)),
    groups: Object.values(GROUPS),
    separations: [
      { a: GROUPS.work.id, b: GROUPS.gaming.id, intent: "keep_separate" },
      { a: GROUPS.personal.id, b: GROUPS.work.id, intent: "keep_separate" },
    ],
  };
}

/** The graph of an earlier scan: the items found since then are left out. */
export function earlier_graph(graph, days_ago, now) {
  const cut = now - days_ago * DAY_MS;
  const nodes = graph.nodes.filter((node) => Date.parse(node.firstSeenAt) <= cut);
  const ids = new Set(nodes.map((node) => node.id));
  return {
    nodes,
    edges: graph.edges.filter((edge) => ids.has(edge.from) && ids.has(edge.to) && Date.parse(edge.firstSeenAt) <= cut),
    groups: graph.groups,
    separations: graph.separations,
  };
}

/** What the n-th completed scan adds (nothing once the list is used up). */
export function later_finding(index, now) {
  const entry = LATER_FINDINGS[index];
  if (!entry) return null;
  return { node: make_node(entry.node, now), edges: entry.edges.map((row) => make_edge([...row, 0], now)) };
}

/** Fixes in progress and done; their fix ids follow the model's id forms. */
export function demo_actions(now) {
  const at = (days) => new Date(now - days * DAY_MS).toISOString();
  return [
    {
      id: demo_id(8001),
      fixId: `remove_broker_record:${demo_id(31)}`,
      kind: "remove_broker_record",
      title: "Request removal of PeopleFinder listing",
      status: "in_progress",
      estimatedDelta: 6,
      createdAt: at(2),
      updatedAt: at(2),
    },
    {
      id: demo_id(8002),
      fixId: `make_private:${demo_id(7001)}`,
      kind: "make_private",
      title: "Hide old résumé page from public profiles",
      status: "completed",
      estimatedDelta: 4,
      createdAt: at(9),
      updatedAt: at(6),
    },
    {
      id: demo_id(8003),
      fixId: `edit_bio:${demo_id(129)}`,
      kind: "edit_bio",
      title: "Remove the link between linktr.ee/mirasails and twitch.tv/nightowl_mo",
      status: "completed",
      estimatedDelta: 5,
      createdAt: at(5),
      updatedAt: at(3),
    },
    {
      id: demo_id(8004),
      fixId: `unlink_email:${demo_id(117)}`,
      kind: "unlink_email",
      title: "Replace the shared email on twitch.tv/nightowl_mo with a Canary alias",
      status: "completed",
      estimatedDelta: 3,
      createdAt: at(1),
      updatedAt: new Date(now - 2 * 3_600_000).toISOString(),
    },
  ];
}

/** The verified accounts behind the graph's seeds. */
export function demo_accounts(now) {
  const at = (days) => new Date(now - days * DAY_MS).toISOString();
  return [
    { id: demo_id(1), provider: "github", handle: "mira-okafor", profileUrl: "https://github.com/mira-okafor", groupId: GROUPS.work.id, verifiedAt: at(60), verificationMethod: "bio_code" },
    { id: demo_id(2), provider: "gitlab", handle: "mokafor", profileUrl: "https://gitlab.com/mokafor", groupId: GROUPS.work.id, verifiedAt: at(58), verificationMethod: "bio_code" },
    { id: demo_id(11), provider: "steam", handle: "nightowl_mo", profileUrl: "https://steamcommunity.com/id/nightowl_mo", groupId: GROUPS.gaming.id, verifiedAt: at(55), verificationMethod: "browser" },
    { id: demo_id(12), provider: "twitch", handle: "nightowl_mo", profileUrl: "https://twitch.tv/nightowl_mo", groupId: GROUPS.gaming.id, verifiedAt: at(55), verificationMethod: "browser" },
    { id: demo_id(21), provider: "instagram", handle: "mira.sails", profileUrl: "https://www.instagram.com/mira.sails", groupId: GROUPS.personal.id, verifiedAt: at(52), verificationMethod: "browser" },
  ];
}

export const PROVIDERS = [
  ["github", "GitHub", "work", ["bio"]],
  ["gitlab", "GitLab", "work", ["bio"]],
  ["reddit", "Reddit", "gaming", ["bio"]],
  ["devto", "DEV", "work", ["bio"]],
  ["hackernews", "Hacker News", "work", ["bio"]],
  ["instagram", "Instagram", "personal", ["browser"]],
  ["tiktok", "TikTok", "creator", ["browser"]],
  ["x", "X", "personal", ["browser"]],
  ["youtube", "YouTube", "creator", ["browser"]],
  ["twitch", "Twitch", "gaming", ["browser"]],
  ["pinterest", "Pinterest", "personal", ["browser"]],
  ["steam", "Steam", "gaming", ["browser"]],
].map(([id, name, category, verifyWith]) => ({
  id,
  name,
  category,
  handleHint: "your handle",
  bioField: "bio",
  available: true,
  verifyWith,
  scannedBy: verifyWith.includes("bio") ? "lomarin" : "browser",
}));
