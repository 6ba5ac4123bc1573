// Entry of the script the shell injects (see bridgeScript.ts). The shell
// replaces the placeholder below with the launch key before injecting it.
import { installBridge, type BridgeHost } from './bridgeScript';

installBridge(window as unknown as BridgeHost, '%VELKO_LAUNCH_KEY%');
