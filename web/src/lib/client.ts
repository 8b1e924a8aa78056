// The program's four RPC services, reached over the Connect protocol at the page's own origin.
// One transport is shared by every client; JSON is the default codec.
import { createClient, type Client, type Transport } from '@connectrpc/connect';
import { createConnectTransport } from '@connectrpc/connect-web';

import { AgentService } from '../gen/tarvo/v1/agent_pb';
import { ThemeService } from '../gen/tarvo/v1/theme_pb';
import { VaultService } from '../gen/tarvo/v1/vault_pb';
import { VaultsService } from '../gen/tarvo/v1/vaults_pb';

export type VaultClient = Client<typeof VaultService>;
export type VaultsClient = Client<typeof VaultsService>;
export type ThemeClient = Client<typeof ThemeService>;
export type AgentClient = Client<typeof AgentService>;

export interface Services {
  vault: VaultClient;
  vaults: VaultsClient;
  theme: ThemeClient;
  agent: AgentClient;
}

// The origin calls go to. A page under a scheme the browser treats as opaque reports the origin
// "null"; an empty base then keeps every call relative to the page, which is the same place.
export function pageOrigin(location: Pick<Location, 'origin'>): string {
  return location.origin && location.origin !== 'null' ? location.origin : '';
}

export function services(transport: Transport): Services {
  return {
    vault: createClient(VaultService, transport),
    vaults: createClient(VaultsService, transport),
    theme: createClient(ThemeService, transport),
    agent: createClient(AgentService, transport),
  };
}

// `fetch` carries the page's session in browser mode (see session.ts).
export function connectServices(
  fetcher: typeof fetch = globalThis.fetch,
  baseUrl = pageOrigin(window.location),
): Services {
  return services(createConnectTransport({ baseUrl, useBinaryFormat: false, fetch: fetcher }));
}
