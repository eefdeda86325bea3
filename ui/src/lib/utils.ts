import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}

// What a wait for the service's rate limit shows, with the item it holds back ("3 of 12") when given.
export function rateLimitWaitText(seconds: number, item?: string): string {
  const wait = `Waiting for the service's rate limit (${seconds} s)`;
  return item ? `${wait} \u2014 ${item}` : wait;
}

// What a watch holding on through a failure of the service ("HTTP 502") tells at once, and what it shows.
export const notAnsweringWords = (failure: string) => `The service is not answering (${failure}); still watching`;
export function notAnsweringText(failure: string, seconds: number): string {
  return `${notAnsweringWords(failure)}, next try in ${seconds} s`;
}
