import type { AccountProvider, AccountProviderId, VerifiedAccount } from "../../contract/records";

/** The home pages the browser-only steps open ("Open Instagram"). */
export const PLATFORM_HOME: Partial<Record<AccountProviderId, string>> = {
  instagram: "https://www.instagram.com/",
  tiktok: "https://www.tiktok.com/",
  x: "https://x.com/",
  youtube: "https://www.youtube.com/",
  twitch: "https://www.twitch.tv/",
  pinterest: "https://www.pinterest.com/",
  steam: "https://steamcommunity.com/",
};

/** The picker's two groups, in order: what the service reads itself, then what only the browser can. */
export function provider_groups(
  providers: readonly AccountProvider[],
): { caption: string; providers: AccountProvider[] }[] {
  return [
    {
      caption: "Code in your bio, or one click in Lomarin for Chrome",
      providers: providers.filter((provider) => provider.scannedBy === "lomarin"),
    },
    {
      caption: "One click in Lomarin for Chrome",
      providers: providers.filter((provider) => provider.scannedBy === "browser"),
    },
  ];
}

/** Whether a provider is verified with the browser steps instead of the bio-code form. */
export function browser_only(provider: AccountProvider | undefined): boolean {
  return provider !== undefined && !provider.verifyWith.includes("bio");
}

/** The provider's name, or its id when the provider list does not know it. */
export function provider_name(providers: readonly AccountProvider[] | undefined, id: string): string {
  return providers?.find((provider) => provider.id === id)?.name ?? id;
}

/** The muted line of an account row. */
export function account_line(account: VerifiedAccount, providers: readonly AccountProvider[] | undefined): string {
  const how = account.verificationMethod === "browser" ? "verified in your browser" : "verified with a bio code";
  return `${provider_name(providers, account.provider)}, ${how}`;
}

/** The instruction above the code box. */
export function code_instruction(provider: AccountProvider | undefined): string {
  const field = provider?.bioField || "profile bio";
  return `Add this code anywhere in your ${field} on ${provider?.name ?? "the site"}, save your profile, then check.`;
}
